#include "DiskWorker.h"

#include <fcntl.h>
#include <unistd.h>

namespace nimbradl {

DiskWorker::DiskWorker() : m_thread([this] { Run(); }) {}

DiskWorker::~DiskWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void DiskWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void DiskWorker::SyncFolderSoon(const std::filesystem::path& folder) {
    m_foldersToSync.insert(folder.empty() ? std::filesystem::path(".") : folder);
}

void DiskWorker::Run() {
    for (;;) {
        std::function<void()> job;
        bool idle = false;
        {
            std::unique_lock lock(m_mutex);
            idle = m_jobs.empty();
        }
        if (idle) {
            SyncPendingFolders();  // before sleeping, and before the thread ends
        }
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void DiskWorker::SyncPendingFolders() {
    for (const std::filesystem::path& folder : m_foldersToSync) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    m_foldersToSync.clear();
}

}  // namespace nimbradl
