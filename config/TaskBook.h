// The task book: the registry task list, the download statistics and the
// bookkeeping of what reg.db has not saved yet, under one lock. It answers
// "what downloads next" and books each task's state; the configuration module
// owns it, loads it, saves from it and publishes what it returns.
//
// Every operation takes the book's lock and may be called from any thread.
// The lock is a leaf: the book never calls out while locked, and the
// configuration module never calls in while it holds its own state lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/ConfigTask.h"
#include "model/DownloadInfo.h"
#include "model/RegTask.h"
#include "model/ZELStatistic.h"
#include "platform/CriticalSection.h"

namespace ferrovane {

class CTaskBook {
public:
    // --- What downloads next ---
    // The first partly downloaded task, else the first not started (a file a
    // check found damaged is booked partly done as it is handed out). With
    // none left in a non-empty list, notes that all are complete and returns
    // nothing; `allComplete` says so.
    std::optional<tagRegTask> NextTask(bool& allComplete);
    // No task is waiting or partly done (true for an empty list).
    bool AllComplete();
    // NextTask found nothing left since the last rebuild.
    bool AllCompleteNoted();
    // Every file is complete and the installer is owed.
    bool IsSetupPending();
    // Files a check found damaged wait, or waited and are complete now, and
    // the installer was not among them: what they bring in owes no installer.
    bool RepairOfDataOnly();

    // --- Bookings ---
    // False when no task has that url. Booking complete twice counts once; the
    // last file booked complete makes the installer owed.
    bool Book(const std::string& url, TaskStatus status);
    // A progress report of the running task. False, changing nothing, when
    // the task is already booked complete (its last report raced with the
    // booking). Else `statistic` is what the UI shows next.
    bool ReportProgress(const tagDownloadInfo& info, tagZELStatistic& statistic);
    // Files a check found damaged, missing or unreadable: each task that
    // was complete (or failed) waits again (booked DigestFailed, its size and
    // time reset, as a file found damaged at start reads) and is handed out
    // like one not started; one not downloaded yet (or partly) waits already
    // and is left as it is. Unless the installer is among `urls`, completing
    // them owes no installer start (kept in reg.db until they are complete,
    // so a later run knows it too). Returns how many tasks were booked.
    std::size_t BookDamaged(const std::vector<std::string>& urls);
    // Files found in a folder the book did not hold complete, that a check
    // found damaged, missing or unreadable: each waits like a file not
    // started, its file left for the engine to replace. Not a repair: the
    // download that completes them owes the installer as any first one
    // does. Returns how many tasks were booked.
    std::size_t BookFoundDamaged(const std::vector<std::string>& urls);
    // Seconds a task spent downloading, from start to stop.
    void AddDuration(const std::string& url, std::uint64_t seconds);

    // --- Loading and rebuilding ---
    void Clear();
    // reg.db's list as stored, whether the installer was owed and whether a
    // repair of game data alone was under way.
    void Load(std::vector<tagRegTask> stored, bool setupPending, bool repairDataOnly = false);
    // One task per configuration task, its state read from `folder`, merged
    // with the booked list; statistics recomputed. At start, a last file that
    // was renamed into place without its booking makes the installer owed.
    // `found` (when given) gets the urls of the files read complete from
    // their size alone that the book did not hold complete before (all of
    // them when `folderIsNew`): a copy found there, for a check to confirm.
    void Rebuild(const std::vector<tagConfigTask>& configTasks, const std::string& folder,
                 bool atStart, std::vector<std::string>* refused,
                 std::vector<std::string>* found = nullptr, bool folderIsNew = false);

    // --- Reading ---
    std::vector<tagRegTask> Tasks();
    tagZELStatistic Statistic();
    bool NothingStarted();
    // The file name of the task with that url; empty when none.
    std::string FileNameOf(const std::string& url);

    // --- Saving ---
    // The whole list, for a full save; every change counts as saved.
    std::vector<tagRegTask> TakeAllForSave();
    // The rows changed since the last save, and true when the owed installer
    // is not saved yet, and the repair flag when it changed since its last
    // save. Call Untake with the same values when the save fails.
    struct PendingRows {
        std::set<std::string> urls;
        std::vector<tagRegTask> rows;
        bool setupPending = false;
        std::optional<bool> repairDataOnly;
    };
    PendingRows TakePendingRows();
    void Untake(const PendingRows& pending);
    // True for the first call after the last TakePendingRows: a save is to be queued.
    bool QueueRowSave();
    // Something changed that reg.db does not have.
    bool HasUnsaved();
    // The changes stay queued for their save; only the flag goes.
    void ClearChangedFlag();
    // The installer is about to start: not owed any more. True when it was
    // owed.
    bool ClearSetupPending();
    // The start failed: owed again (reg.db is told by the caller).
    void RestoreSetupPending();

private:
    tagRegTask* FindLocked(const std::string& url);
    void IndexLocked();
    bool AllCompleteLocked() const;
    void SetRepairFlagLocked(bool dataOnly);

    platform::CriticalSection m_lock;
    std::vector<tagRegTask> m_tasks;
    std::unordered_map<std::string, std::size_t> m_index;  // url -> position in m_tasks
    tagZELStatistic m_statistic;
    std::set<std::string> m_dirtyUrls;  // rows to save
    bool m_changed = false;             // anything booked since the last save
    bool m_rowSaveQueued = false;
    bool m_setupPending = false;         // the installer is owed
    bool m_setupPendingUnsaved = false;  // ... and reg.db does not know yet
    bool m_allCompleteNoted = false;
    bool m_repairOwesNoSetup = false;  // damaged files wait; the installer was not one
    bool m_repairFlagUnsaved = false;  // ... and reg.db does not know yet
    bool m_completedByRepair = false;  // this run's completion was such a repair
    // Every file of this folder's game was complete once (booked so, or read
    // so from the disk): what a check finds missing now is damage, not a
    // first download under way.
    bool m_gameWasComplete = false;
};

}  // namespace ferrovane
