// Hashes a partial file's complete front while the download runs, on two
// threads of its own: one only hashes, the other reads back from the file
// what the hasher does not get from memory. The network thread says how far
// the front reaches and lends the bytes it has just written at the front
// (MD5 runs in file order, so only those are of use in memory); bytes that
// arrived out of order, or while the hasher had no room, are read back from
// the page cache by the reader, never by the hasher, whose thread is the
// one a verified download waits for. The disk thread never waits for the
// hash until the file is complete; the network thread only pauses the
// connection at the front while the hasher is full (HasRoom, OnRoom), since
// bytes written past a full hasher would only be read back. Memory is
// bounded: at most kMaxBlocks blocks of kBlockBytes are held.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PartialFile.h"

namespace nimbradl {

class FrontHasher {
public:
    // The size of the buffers lent and handed back. A connection stages this
    // much before it writes: a SIGKILL loses what is staged.
    static constexpr std::size_t kBlockBytes = 256u << 10;
    static constexpr std::size_t kMaxBlocks = 8;
    using Buffer = std::unique_ptr<char[]>;

    explicit FrontHasher(std::shared_ptr<PartialFile> file);
    // Stops the threads; a hash in progress is abandoned.
    ~FrontHasher();
    FrontHasher(const FrontHasher&) = delete;
    FrontHasher& operator=(const FrontHasher&) = delete;

    // Every byte in [0, front) is written. Cheap: the reader is only woken
    // when there is a block's worth to read, or the front is the file's end.
    void Advance(std::uint64_t front, bool last = false);
    // `buffer` (kBlockBytes long) holds bytes [offset, offset + size) just
    // written; every byte in [0, front) is written now. When the earlier
    // front ended at `offset` and a block is free, the hasher keeps the
    // bytes and `buffer` becomes a spare buffer (null when none is left)
    // for the caller's next bytes: true. Otherwise nothing is taken and the
    // bytes are read back from the file: false.
    bool Lend(std::uint64_t offset, Buffer& buffer, std::size_t size, std::uint64_t front);
    // Whether a Lend at `offset` would be taken for want of room only: false
    // when `offset` is the front and every block the hasher may hold is
    // held. After a false, `onRoom` (below) is called once, from the
    // hasher's thread, when a block is free again.
    bool HasRoom(std::uint64_t offset);
    // Called when room came back after HasRoom said there was none; set
    // before the first Lend.
    void OnRoom(std::function<void()> onRoom) { m_onRoom = std::move(onRoom); }
    std::uint64_t Hashed() const { return m_hashed.load(std::memory_order_relaxed); }
    // Bytes hashed from memory, and read back from the file (for the tests).
    std::uint64_t FromMemory() const { return m_fromMemory.load(std::memory_order_relaxed); }
    std::uint64_t ReadBack() const { return m_readBack.load(std::memory_order_relaxed); }
    // Waits until [0, length) is hashed (Advance must reach `length`), calling
    // `progress` with the bytes hashed now and then. 0 with the digest, or
    // the engine's read error code.
    std::uint32_t Finish(std::uint64_t length, std::array<std::uint8_t, 16>& digest,
                         const std::function<void(std::uint64_t)>& progress,
                         const std::atomic<bool>& cancelled);

private:
    struct Block {
        Buffer data;
        std::size_t size = 0;
    };

    void RunReader();
    void RunHasher();
    // Moves m_supplied past the blocks already queued at it (lock held).
    void SkipQueued();
    // Drops blocks the hash has passed; true when the first block holds the
    // next byte to hash (lock held).
    bool NextBlockReady();
    Buffer SpareBuffer();
    void Recycle(Buffer buffer);
    void Stop();

    std::shared_ptr<PartialFile> m_file;
    DigestCursor m_cursor;
    std::mutex m_mutex;
    std::condition_variable m_readerWake;
    std::condition_variable m_hasherWake;
    std::condition_variable m_progressed;
    // Written prefix of the file; what the reader has been told of it.
    std::uint64_t m_front = 0;
    std::uint64_t m_signalled = 0;
    // Blocks by offset: together they hold [m_hashed, m_supplied), and
    // perhaps bytes lent beyond it.
    std::map<std::uint64_t, Block> m_blocks;
    std::uint64_t m_supplied = 0;
    // The end of the blocks the hasher has taken.
    std::uint64_t m_taken = 0;
    // Blocks queued, being read or being hashed.
    std::size_t m_held = 0;
    std::vector<Buffer> m_spares;
    std::atomic<std::uint64_t> m_hashed{0};
    std::atomic<std::uint64_t> m_fromMemory{0};
    std::atomic<std::uint64_t> m_readBack{0};
    std::uint32_t m_error = 0;
    bool m_stopping = false;
    // HasRoom said no: the next block hashed calls m_onRoom.
    bool m_roomWanted = false;
    std::function<void()> m_onRoom;
    std::thread m_reader;
    std::thread m_hasher;
};

}  // namespace nimbradl
