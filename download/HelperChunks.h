// The chunks of a file a helper of the local network is to serve, from the
// file's chunk index on the publisher's server ("<url>.chunks"; never the
// helper's): the engine checks the helper's bytes by them, chunk by chunk.
// The index is fetched on a thread of its own, so the UI thread never waits;
// it is trusted only to say which of the helper's bytes to keep (the list's
// MD5 still decides), and a file without one is checked by its MD5 alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/RegTask.h"
#include "nimbradl/CurlProxy.h"
#include "nimbradl/NimbraEngine.h"
#include "platform/UiThreadCall.h"

namespace COMMON {

class CHelperChunks {
public:
    using Chunks = std::vector<nimbradl::TaskChunk>;
    // Smaller files are checked by their MD5 alone: a lie costs at most
    // this much again, less than the index's round trip to the publisher
    // costs every such file.
    static constexpr std::uint64_t kMinFileSize = 4u << 20;
    // How long the file's start waits for its index.
    static constexpr long kFetchSeconds = 10;

    CHelperChunks() = default;
    // Stops a fetch under way (within about a second) and waits for it.
    ~CHelperChunks();
    CHelperChunks(const CHelperChunks&) = delete;
    CHelperChunks& operator=(const CHelperChunks&) = delete;

    // Whether `task`'s file is worth an index.
    static bool Wanted(const ferrovane::tagRegTask& task);
    // Whether the chunks of `task` are known (fetched, or known to be missing).
    bool Known(const ferrovane::tagRegTask& task) const;
    // Whether they were asked for (known, or on their way).
    bool Asked(const ferrovane::tagRegTask& task) const;
    // The chunks of `task` when known; empty otherwise or without an index.
    const Chunks& Of(const ferrovane::tagRegTask& task) const;
    // Fetches `task`'s index (a fetch of another file under way is given up);
    // `done` runs on the UI thread with the reason for the log when there is
    // no index ("" with one), unless this object is gone by then.
    void Fetch(const ferrovane::tagRegTask& task, const nimbradl::ProxyRoute& proxy,
               std::function<void(const std::string& why)> done);

private:
    void StopFetch();

    ferrovane::tagRegTask m_task;  // the file the chunks are of
    Chunks m_chunks;
    bool m_known = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    platform::CUiCallQueue m_calls;
};

}  // namespace COMMON
