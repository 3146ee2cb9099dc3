// Hashes a partial file's complete front on a thread of its own while the
// download runs: the network thread only says how far the front reaches, the
// hasher reads those bytes back while they are still in the page cache, and
// the final check waits only for what arrived last. Neither the network nor
// the disk thread ever waits for the hash until the file is complete.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "PartialFile.h"

namespace nimbradl {

class FrontHasher {
public:
    explicit FrontHasher(std::shared_ptr<PartialFile> file);
    // Stops the thread; a hash in progress is abandoned.
    ~FrontHasher();
    FrontHasher(const FrontHasher&) = delete;
    FrontHasher& operator=(const FrontHasher&) = delete;

    // Every byte in [0, front) is written. Cheap: the hasher is only woken
    // when there is a block's worth to read, or the front is the file's end.
    void Advance(std::uint64_t front, bool last = false);
    std::uint64_t Hashed() const { return m_hashed.load(std::memory_order_relaxed); }
    // Waits until [0, length) is hashed (Advance must reach `length`), calling
    // `progress` with the bytes hashed now and then. 0 with the digest, or
    // the engine's read error code.
    std::uint32_t Finish(std::uint64_t length, std::array<std::uint8_t, 16>& digest,
                         const std::function<void(std::uint64_t)>& progress,
                         const std::atomic<bool>& cancelled);

private:
    void Run();

    std::shared_ptr<PartialFile> m_file;
    DigestCursor m_cursor;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_progressed;
    std::uint64_t m_front = 0;
    std::uint64_t m_signalled = 0;
    std::atomic<std::uint64_t> m_hashed{0};
    std::uint32_t m_error = 0;
    bool m_stopping = false;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
};

}  // namespace nimbradl
