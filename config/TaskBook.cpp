#include "config/TaskBook.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>

#include "config/TaskLists.h"

namespace ferrovane {
namespace {

// The engine's fraction, kept to 0 … 1 whatever it reports.
double ClampFraction(double fraction) {
    if (!std::isfinite(fraction) || fraction < 0) return 0;
    return std::min(fraction, 1.0);
}

// True when a task the stored list did not have complete is complete on disk
// now: its file was renamed into place after the last booking was saved. A
// stored list that is empty (new or damaged reg.db) proves nothing.
bool FinishedWithoutBooking(const std::vector<tagRegTask>& stored,
                            const std::vector<tagRegTask>& rebuilt) {
    std::unordered_map<std::string_view, TaskStatus> storedStatus;
    for (const tagRegTask& task : stored) storedStatus.emplace(task.url, task.task_status);
    return std::any_of(rebuilt.begin(), rebuilt.end(), [&](const tagRegTask& task) {
        const auto it = storedStatus.find(task.url);
        return task.task_status == TaskStatus::Complete && it != storedStatus.end() &&
               (it->second == TaskStatus::NotStarted || it->second == TaskStatus::Partial);
    });
}

// Files read complete that the book did not hold complete (every one in a
// folder new to it). A file booked partly done that turned complete is not
// among them: its digest was checked as it was read (BuildRegTasks).
std::vector<std::string> FoundOnDisk(const std::vector<tagRegTask>& before,
                                     const std::vector<tagRegTask>& rebuilt, bool folderIsNew) {
    std::unordered_map<std::string_view, TaskStatus> booked;
    for (const tagRegTask& task : before) booked.emplace(task.url, task.task_status);
    std::vector<std::string> found;
    for (const tagRegTask& task : rebuilt) {
        if (task.task_status != TaskStatus::Complete) continue;
        const auto it = booked.find(task.url);
        const bool checked = it != booked.end() && it->second == TaskStatus::Partial;
        const bool known = it != booked.end() && it->second == TaskStatus::Complete;
        if (!checked && (folderIsNew || !known)) found.push_back(task.url);
    }
    return found;
}

// A file a check found damaged waits as one not started.
TaskStatus WaitingAs(TaskStatus status) {
    return status == TaskStatus::DigestFailed ? TaskStatus::NotStarted : status;
}

}  // namespace

std::optional<tagRegTask> CTaskBook::NextTask(bool& allComplete) {
    platform::CAutoLock lock(m_lock);
    allComplete = false;
    for (TaskStatus wanted : {TaskStatus::Partial, TaskStatus::NotStarted}) {
        auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const tagRegTask& candidate) {
            return WaitingAs(candidate.task_status) == wanted;
        });
        if (it == m_tasks.end()) continue;
        // A damaged file's replacement is under way from now on: an orderly
        // stop saves it so (a start then trusts the final file only with
        // its replacement's partial file beside it, or by its digest).
        if (it->task_status == TaskStatus::DigestFailed) {
            it->task_status = TaskStatus::Partial;
            m_changed = true;
            m_dirtyUrls.insert(it->url);
        }
        return *it;
    }
    if (m_tasks.empty()) return std::nullopt;
    m_allCompleteNoted = true;
    allComplete = true;
    return std::nullopt;
}

bool CTaskBook::AllComplete() {
    platform::CAutoLock lock(m_lock);
    return AllCompleteLocked();
}

bool CTaskBook::AllCompleteNoted() {
    platform::CAutoLock lock(m_lock);
    return m_allCompleteNoted;
}

bool CTaskBook::AllCompleteLocked() const {
    return std::none_of(m_tasks.begin(), m_tasks.end(), [](const tagRegTask& task) {
        const TaskStatus status = WaitingAs(task.task_status);
        return status == TaskStatus::NotStarted || status == TaskStatus::Partial;
    });
}

bool CTaskBook::IsSetupPending() {
    platform::CAutoLock lock(m_lock);
    // Every file complete, not just nothing left to try: a file the server
    // does not have keeps the installer waiting.
    return m_setupPending && !m_tasks.empty() &&
           std::all_of(m_tasks.begin(), m_tasks.end(), [](const tagRegTask& task) {
               return task.task_status == TaskStatus::Complete;
           });
}

bool CTaskBook::RepairOfDataOnly() {
    platform::CAutoLock lock(m_lock);
    return m_repairOwesNoSetup || m_completedByRepair;
}

void CTaskBook::SetRepairFlagLocked(bool dataOnly) {
    if (m_repairOwesNoSetup == dataOnly) return;
    m_repairOwesNoSetup = dataOnly;
    m_repairFlagUnsaved = true;
}

tagRegTask* CTaskBook::FindLocked(const std::string& url) {
    auto it = m_index.find(url);
    if (it != m_index.end() && it->second < m_tasks.size() && m_tasks[it->second].url == url)
        return &m_tasks[it->second];
    return nullptr;
}

// The first task of each url wins, as a search from the front would find it.
void CTaskBook::IndexLocked() {
    m_index.clear();
    m_index.reserve(m_tasks.size());
    for (std::size_t i = 0; i < m_tasks.size(); ++i) m_index.emplace(m_tasks[i].url, i);
}

bool CTaskBook::Book(const std::string& url, TaskStatus status) {
    platform::CAutoLock lock(m_lock);
    tagRegTask* task = FindLocked(url);
    if (!task) return false;
    // Booking a task complete twice must not count its size twice.
    const bool newlyComplete =
        status == TaskStatus::Complete && task->task_status != TaskStatus::Complete;
    task->task_status = status;
    // A finished file holds all its bytes, whatever the last progress report
    // said: the stored size feeds later runs' percentages.
    if (status == TaskStatus::Complete) task->download_size = task->file_size;
    m_changed = true;
    m_dirtyUrls.insert(url);
    if (!newlyComplete) return true;
    // The last file booked: the installer is owed until it has started, also
    // to a later run if this one ends first. The flag is saved with this
    // booking, in one transaction.
    if (AllCompleteLocked()) {
        m_gameWasComplete = true;
        m_completedByRepair = m_repairOwesNoSetup;
        if (!m_repairOwesNoSetup) {
            m_setupPending = true;
            m_setupPendingUnsaved = true;
        }
        SetRepairFlagLocked(false);
    }
    if (task->file_size > 0) {
        m_statistic.complete_size += task->file_size;
        // The finished file's bytes move from "current" to "complete"; what
        // this run fetched must show even when no whole second was timed.
        m_statistic.current_bytes = 0;
        m_statistic.downloaded_this_run =
            m_statistic.complete_size - m_statistic.downloaded_at_start;
    }
    return true;
}

bool CTaskBook::ReportProgress(const tagDownloadInfo& info, tagZELStatistic& statistic) {
    const double fraction = ClampFraction(info.progress);
    double fileSize = info.task.file_size;
    double alreadyHeld = -1;  // bytes a resumed task held before this run, when first seen
    platform::CAutoLock lock(m_lock);
    if (tagRegTask* task = FindLocked(info.task.url)) {
        if (task->task_status == TaskStatus::Complete) return false;
        fileSize = task->file_size;
        if (!task->progress_started) {
            task->progress_started = true;
            if (task->task_status != TaskStatus::Partial) {
                task->task_status = TaskStatus::Partial;
            } else if ((task->download_size == 0 || task->download_time == 0) && fraction > 0) {
                alreadyHeld = fileSize * fraction;
            }
        }
        task->download_size = static_cast<std::uint64_t>(fileSize * fraction);
        m_changed = true;
        m_dirtyUrls.insert(task->url);
    }
    if (alreadyHeld >= 0) {
        m_statistic.present_size += alreadyHeld;
        m_statistic.downloaded_at_start = m_statistic.complete_size + alreadyHeld;
    }
    m_statistic.current_bytes = fileSize * fraction;
    m_statistic.last_report_time = static_cast<std::uint32_t>(std::time(nullptr));
    m_statistic.speed = info.speed;
    m_statistic.current_elapsed = info.elapsed > 0 ? static_cast<std::uint64_t>(info.elapsed) : 0;
    m_statistic.current_elapsed_copy = m_statistic.current_elapsed;
    m_statistic.downloaded_this_run =
        m_statistic.complete_size + m_statistic.current_bytes - m_statistic.downloaded_at_start;
    UpdateProgressFractions(m_statistic);
    statistic = m_statistic;
    return true;
}

std::size_t CTaskBook::BookDamaged(const std::vector<std::string>& urls) {
    platform::CAutoLock lock(m_lock);
    std::size_t booked = 0;
    bool known = false;
    bool installer = false;

    for (const std::string& url : urls) {
        tagRegTask* task = FindLocked(url);
        if (!task) continue;
        known = true;
        installer = installer || task->file_type == kInstallerFileType;
        // Not downloaded yet (or partly): it waits already, with its progress.
        if (WaitingAs(task->task_status) == TaskStatus::NotStarted ||
            task->task_status == TaskStatus::Partial)
            continue;
        task->task_status = TaskStatus::DigestFailed;
        task->download_size = 0;
        task->download_time = 0;
        task->progress_started = false;
        m_dirtyUrls.insert(url);
        ++booked;
    }
    // Getting game data back must not run the installer again; getting the
    // installer back (or downloading it for the first time) does, and one
    // that was owed before stays owed: a download under way that owes the
    // installer keeps owing it whatever a check finds.
    if (known) SetRepairFlagLocked(!installer && (m_gameWasComplete || m_repairOwesNoSetup));
    if (booked == 0) return 0;
    m_completedByRepair = false;
    m_changed = true;
    m_allCompleteNoted = false;
    RecomputeStatistics(m_tasks, m_statistic);
    UpdateProgressFractions(m_statistic);
    return booked;
}

std::size_t CTaskBook::BookFoundDamaged(const std::vector<std::string>& urls) {
    platform::CAutoLock lock(m_lock);
    std::size_t booked = 0;
    for (const std::string& url : urls) {
        tagRegTask* task = FindLocked(url);
        if (!task || task->task_status != TaskStatus::Complete) continue;
        task->task_status = TaskStatus::DigestFailed;
        task->download_size = 0;
        task->download_time = 0;
        task->progress_started = false;
        m_dirtyUrls.insert(url);
        ++booked;
    }
    if (booked == 0) return 0;
    m_gameWasComplete = false;
    m_changed = true;
    m_allCompleteNoted = false;
    RecomputeStatistics(m_tasks, m_statistic);
    UpdateProgressFractions(m_statistic);
    return booked;
}

void CTaskBook::AddDuration(const std::string& url, std::uint64_t seconds) {
    platform::CAutoLock lock(m_lock);
    m_statistic.stored_time += seconds;
    m_statistic.run_time += seconds;
    m_statistic.current_elapsed = 0;
    m_statistic.current_elapsed_copy = 0;
    if (tagRegTask* task = FindLocked(url)) {
        task->download_time += seconds;
        m_dirtyUrls.insert(task->url);
    }
}

void CTaskBook::Clear() {
    platform::CAutoLock lock(m_lock);
    m_tasks.clear();
    m_index.clear();
}

void CTaskBook::Load(std::vector<tagRegTask> stored, bool setupPending, bool repairDataOnly) {
    platform::CAutoLock lock(m_lock);
    m_tasks = std::move(stored);
    IndexLocked();
    m_setupPending = setupPending;
    m_gameWasComplete =
        !m_tasks.empty() && std::all_of(m_tasks.begin(), m_tasks.end(), [](const tagRegTask& task) {
            return task.task_status == TaskStatus::Complete ||
                   task.task_status == TaskStatus::DigestFailed;
        });
    m_repairOwesNoSetup = repairDataOnly;
    m_repairFlagUnsaved = false;
    m_completedByRepair = false;
}

void CTaskBook::Rebuild(const std::vector<tagConfigTask>& configTasks, const std::string& folder,
                        bool atStart, std::vector<std::string>* refused,
                        std::vector<std::string>* found, bool folderIsNew) {
    platform::CAutoLock lock(m_lock);
    std::vector<tagRegTask> rebuilt = BuildRegTasks(configTasks, folder, m_tasks, refused);
    if (found) *found = FoundOnDisk(m_tasks, rebuilt, folderIsNew);
    const bool finishedUnbooked = FinishedWithoutBooking(m_tasks, rebuilt);
    m_tasks = std::move(rebuilt);
    IndexLocked();
    // The previous run renamed its last file into place and ended before
    // booking it: the installer it would have started is owed now, unless
    // that run repaired game data alone.
    if (atStart && finishedUnbooked && AllCompleteLocked()) {
        m_completedByRepair = m_repairOwesNoSetup;
        if (!m_repairOwesNoSetup) {
            m_setupPending = true;
            m_setupPendingUnsaved = true;
        }
    }
    // Complete, or another folder or file list: no repair is under way.
    if ((atStart && AllCompleteLocked()) || !atStart) SetRepairFlagLocked(false);
    if (!atStart) m_gameWasComplete = false;
    m_gameWasComplete = m_gameWasComplete || (!m_tasks.empty() && AllCompleteLocked());
    m_allCompleteNoted = false;
    RecomputeStatistics(m_tasks, m_statistic);
    UpdateProgressFractions(m_statistic);
}

std::vector<tagRegTask> CTaskBook::Tasks() {
    platform::CAutoLock lock(m_lock);
    return m_tasks;
}

tagZELStatistic CTaskBook::Statistic() {
    platform::CAutoLock lock(m_lock);
    return m_statistic;
}

bool CTaskBook::NothingStarted() {
    platform::CAutoLock lock(m_lock);
    return m_statistic.nothing_started != 0;
}

std::string CTaskBook::FileNameOf(const std::string& url) {
    platform::CAutoLock lock(m_lock);
    const tagRegTask* task = FindLocked(url);
    return task ? task->file_name : std::string();
}

std::vector<tagRegTask> CTaskBook::TakeAllForSave() {
    platform::CAutoLock lock(m_lock);
    m_changed = false;
    m_dirtyUrls.clear();
    return m_tasks;
}

CTaskBook::PendingRows CTaskBook::TakePendingRows() {
    platform::CAutoLock lock(m_lock);
    PendingRows pending;
    m_rowSaveQueued = false;
    pending.urls.swap(m_dirtyUrls);
    for (const std::string& url : pending.urls) {
        if (const tagRegTask* task = FindLocked(url)) pending.rows.push_back(*task);
    }
    pending.setupPending = m_setupPendingUnsaved;
    m_setupPendingUnsaved = false;
    if (m_repairFlagUnsaved) pending.repairDataOnly = m_repairOwesNoSetup;
    m_repairFlagUnsaved = false;
    m_changed = false;
    return pending;
}

void CTaskBook::Untake(const PendingRows& pending) {
    platform::CAutoLock lock(m_lock);
    m_dirtyUrls.insert(pending.urls.begin(), pending.urls.end());
    m_changed = true;
    if (pending.setupPending && m_setupPending) m_setupPendingUnsaved = true;
    if (pending.repairDataOnly) m_repairFlagUnsaved = true;
}

bool CTaskBook::QueueRowSave() {
    platform::CAutoLock lock(m_lock);
    if (m_rowSaveQueued) return false;  // the queued save takes this change too
    m_rowSaveQueued = true;
    return true;
}

bool CTaskBook::HasUnsaved() {
    platform::CAutoLock lock(m_lock);
    return m_changed || !m_dirtyUrls.empty() || m_setupPendingUnsaved || m_repairFlagUnsaved;
}

void CTaskBook::ClearChangedFlag() {
    platform::CAutoLock lock(m_lock);
    m_changed = false;
}

bool CTaskBook::ClearSetupPending() {
    platform::CAutoLock lock(m_lock);
    const bool wasPending = m_setupPending;
    m_setupPending = false;
    m_setupPendingUnsaved = false;
    return wasPending;
}

void CTaskBook::RestoreSetupPending() {
    platform::CAutoLock lock(m_lock);
    m_setupPending = true;
}

}  // namespace ferrovane
