// The engine's disk thread: flushes, resume records, digest checks and final
// renames run here, in the order they were posted, so the network thread never
// waits for the disk and the operations on one partial file never overtake
// each other.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace nimbradl {

class DiskWorker {
public:
    DiskWorker();
    // Runs every job already posted, then ends the thread.
    ~DiskWorker();
    DiskWorker(const DiskWorker&) = delete;
    DiskWorker& operator=(const DiskWorker&) = delete;

    void Post(std::function<void()> job);
    // On the disk thread: the folder's entries (a rename) are flushed within
    // kFolderSyncDelay, or when the thread ends, so a run of finished files
    // shares one flush per folder (files fetched one after another leave the
    // queue empty between them) and a file's completion does not wait for
    // it. Until then a power cut may undo the rename: the file is found
    // again under its partial name, never under its final name with bytes
    // missing. `folderFd` is the folder as the file's task opened it (never
    // looked up again by name); a copy of it is kept until the flush.
    void SyncFolderSoon(int folderFd);

    static constexpr std::chrono::milliseconds kFolderSyncDelay{100};

private:
    void Run();
    // The next job, or nothing once the thread is to end; flushes the
    // folders whose time has come while it waits.
    std::optional<std::function<void()>> NextJob();
    void SyncPendingFolders();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    // By device and inode, one copy of a descriptor per folder; the disk thread's own.
    std::map<std::pair<dev_t, ino_t>, int> m_foldersToSync;
    // When the oldest of them is to be flushed.
    std::chrono::steady_clock::time_point m_folderSyncDue{};
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace nimbradl
