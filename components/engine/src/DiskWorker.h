// The engine's disk thread: flushes, resume records, digest checks and final
// renames run here, in the order they were posted, so the network thread never
// waits for the disk and the operations on one partial file never overtake
// each other.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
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

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace nimbradl
