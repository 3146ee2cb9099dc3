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
        if (m_foldersToSync.empty()) {
            m_folderSyncDue = std::chrono::steady_clock::now() + kFolderSyncDelay;
        }
        m_foldersToSync.emplace(std::make_pair(info.st_dev, info.st_ino), copy);
    }
}

void DiskWorker::Run() {
    while (std::optional<std::function<void()>> job = NextJob()) {
        (*job)();
    }
    SyncPendingFolders();  // before the thread ends
}

std::optional<std::function<void()>> DiskWorker::NextJob() {
    // (m_foldersToSync is the disk thread's own: read here without the lock.)
    if (!m_foldersToSync.empty() && std::chrono::steady_clock::now() >= m_folderSyncDue) {
        SyncPendingFolders();  // a queue that never empties still flushes in time
    }
    std::unique_lock lock(m_mutex);
    while (m_jobs.empty() && !m_stopping) {
        if (m_foldersToSync.empty()) {
            m_wake.wait(lock);
        } else if (m_wake.wait_until(lock, m_folderSyncDue) == std::cv_status::timeout &&
                   m_jobs.empty()) {
            lock.unlock();
            SyncPendingFolders();
            lock.lock();
        }
    }
    if (m_jobs.empty()) {
        return std::nullopt;
    }
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    return job;
}

void DiskWorker::SyncPendingFolders() {
    for (const auto& [key, fd] : m_foldersToSync) {
        ::fsync(fd);
        ::close(fd);
    }
    m_foldersToSync.clear();
}

}  // namespace nimbradl
