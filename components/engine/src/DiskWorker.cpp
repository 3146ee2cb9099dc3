#include "DiskWorker.h"

#include <fcntl.h>
#include <sys/stat.h>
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

void DiskWorker::SyncFolderSoon(int folderFd) {
    struct stat info {};
    if (::fstat(folderFd, &info) != 0 || m_foldersToSync.count({info.st_dev, info.st_ino}) != 0) {
        return;
    }
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
        m_foldersToSync.emplace(std::make_pair(info.st_dev, info.st_ino), copy);
    }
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
    for (const auto& [key, fd] : m_foldersToSync) {
        ::fsync(fd);
        ::close(fd);
    }
    m_foldersToSync.clear();
}

}  // namespace nimbradl
