// The configuration module: knows what to download and where.
//
// At UiReady it loads conf.db and reg.db through the database module, settles
// the single-instance question, the session and the download folder, reads
// every task's state from the download folder and publishes the result. From
// then on it keeps the task list, the settings and the statistics current.
// The task list it books and hands out, with the statistics, is its task book
// (CTaskBook). The download and report modules call the public operations
// below directly from their own threads. What they read besides the task
// book is one immutable snapshot (tagConfigSnapshot), replaced whole under
// the state lock. Two locks, each a leaf: the state lock (the snapshot, the
// finished and failed lists, the start folder) and the task book's own; no
// code holds one while it takes the other or calls out (ConfigModuleTest
// checks this under ThreadSanitizer).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/ConfigSnapshot.h"
#include "config/FolderPresence.h"
#include "config/GameMove.h"
#include "config/GameUpdate.h"
#include "config/TaskBook.h"
#include "core/ModuleBase.h"
#include "model/ConfigCommon.h"
#include "model/ConfigTask.h"
#include "model/InstallerStart.h"
#include "model/RegCommon.h"
#include "model/RegSetting.h"
#include "model/RegTask.h"
#include "model/ZELStatistic.h"
#include "nimbradl/CurlProxy.h"
#include "platform/CriticalSection.h"
#include "system/SingleInstance.h"

namespace ferrovane {

class CZELDBModule;
class ILatestVersionSource;

class CZELConfigModule : public CModuleBase<CZELConfigModule>, public IMoveBook {
public:
    CZELConfigModule() = default;
    ~CZELConfigModule() override;

    void Start() override;

    // --- Direct operations (any thread) ---
    // The first partly downloaded task, else the first not started. With
    // none left (and a non-empty list) marks all complete and publishes
    // TaskStatisticUpdate and RealtimeReportPolicyRequest.
    bool GetNextTask(tagRegTask& task);
    // Before `task` is handed to the engine, on the caller's thread: when the
    // server has a chunk index for it and the player has some of its bytes
    // (a damaged copy at its name, files of the old version), its partial
    // file is made from them and `task.present_ranges` says what it holds
    // (config/FilePatch.h); the index comes through `proxy`. Changes nothing
    // otherwise.
    // The index's fetch gives up when `stop` turns true (the caller's thread stops).
    void PreparePatch(tagRegTask& task, const nimbradl::ProxyRoute& proxy,
                      const std::atomic<bool>* stop = nullptr);
    bool AllTasksComplete();
    // What taking the version the server offers fetches at most (its files
    // the player does not have), told before LatestVersionInfo reaches the UI.
    std::uint64_t UpdateFetchAtMost() const { return m_updateFetchAtMost.load(); }
    // While an update is under way: the bytes of the new version that came
    // from the old game (0 otherwise). The progress shows the rest.
    std::uint64_t UpdateBase() const { return m_updateUnderWay ? m_updateBase.load() : 0; }
    // The folder the player named on the command line: the configuration
    // loads straight into it (before the start, so no state of the stored
    // folder is ever reported).
    void SetStartFolder(const std::string& folder);
    // False when no task has that url, and for a completion while the
    // download folder is gone (unplugged, unmounted): the file is not where
    // the list says, and the task stays partly done. The installer booked
    // complete without an MD5 of its own, fetched over verified HTTPS, has
    // its digest taken and kept (InstallerTrust.h).
    bool SetTaskStatus(const std::string& url, TaskStatus status);
    // Files a check found damaged, missing or unreadable wait for a download
    // again (CTaskBook::BookDamaged); saved before it returns, then the task
    // list and statistics are published. How many tasks were booked.
    std::size_t BookDamaged(const std::vector<std::string>& urls);
    std::string GetDownloadPath();
    std::string GetGameVersion();
    void GetFinishedLists(std::vector<std::string>& finished, std::vector<std::string>& failed);
    // The download module books finished urls here; the report module reads both lists.
    void AddFinishedUrl(const std::string& url);
    void AddFailedEntry(const std::string& entry);
    bool GetNothingStarted();
    void GetStatistic(tagZELStatistic& statistic);

    std::vector<tagRegTask> GetRegTasks();
    // The task list reaches the UI at most every few hundred milliseconds
    // (a copy of a long list per progress report would cost more than a
    // small file's download); the latest state always follows.
    void PublishTaskListSoon();
    // At once (the last booking, before the complete state).
    void PublishTaskListNow();
    std::vector<tagConfigTask> GetConfigTasks();
    // The same list without a copy; replaced, never changed, when the list changes.
    std::shared_ptr<const std::vector<tagConfigTask>> SharedConfigTasks() const;
    // The whole snapshot, for a caller that reads several of its parts.
    std::shared_ptr<const tagConfigSnapshot> Snapshot() const;
    tagConfigCommon GetConfigCommon();
    tagRegCommon GetRegCommon();
    tagRegSetting GetRegSetting();
    // The logged-in account number; empty when logged out.
    void SetAccount(const std::string& account);

    // Sentences for the user (UTF-8, English) about this run's configuration:
    // one per refused file-list entry, per damaged database and when another
    // program holds the program folder. Complete before ConfigLoaded (or,
    // for another program, AppExitNotify) is published; a later folder
    // change or server list may add more. Control characters of file names
    // are kept as they are: the front end escapes them.
    std::vector<std::string> GetLoadWarnings();
    // Every file is complete and the installer has not been started since the
    // last file was booked complete (in this run or an earlier one that ended
    // before the installer started): the front end starts it.
    bool IsSetupPending();
    // A check found damaged files and the installer was not among them: the
    // repair that fetches them (in this run or a later one) owes no installer.
    bool IsRepairOfDataOnly();
    // The run stopped at start because the lock folder under /tmp (used
    // without XDG_RUNTIME_DIR) is not the user's alone; a load warning says
    // which folder and what to do. Set before AppExitNotify is published.
    bool LockFolderRefused() const { return m_lockFolderRefused; }

    // --- A copy of the game found in the folder (any thread) ---
    // Files read complete from their size alone in a folder that the booked
    // list did not hold complete (a folder named or chosen, a copy put there
    // by the player): a front end checks them (size, then MD5) before
    // anything is downloaded or started, and books the outcome with
    // BookFoundFiles. Kept in reg.db until then, so a run cut short checks
    // them again.
    std::vector<tagConfigTask> GetFoundFiles();
    // The check is done: the files not good wait for their download (as files
    // not started, their files left for the engine to replace); saved before
    // it returns, then the task list and statistics are published. How many
    // tasks were booked.
    std::size_t BookFoundFiles(const std::vector<std::string>& urlsNotGood);

    // --- Moving the game (config/GameMove.h; any thread) ---
    // The move reg.db books as under way, loaded at start; a front end
    // finishes it before anything else.
    std::optional<PendingMove> GetPendingMove();
    bool BeginMove(const PendingMove& move) override;
    // Like a change of folder, but the files there are the moved ones:
    // nothing of them is taken for a copy found there.
    bool SwitchToMovedFolder(const std::string& folder) override;
    void EndMove() override;

    // --- Event handlers (worker thread) ---
    void OnUiReady(const PayloadPtr& payload);
    void OnChangeDownloadPath(const PayloadPtr& payload);
    void OnDownloadUrlMissing(const PayloadPtr& payload);
    void OnDownloadProgress(const PayloadPtr& payload);
    void OnDownloadDuration(const PayloadPtr& payload);
    void OnClearDirtyFlag(const PayloadPtr& payload);
    void OnLatestVersionInfo(const PayloadPtr& payload);
    void OnLatestVersionChoice(const PayloadPtr& payload);
    void OnAppExitNotify(const PayloadPtr& payload);
    void OnExitDialogChoice(const PayloadPtr& payload);
    void OnExitDialogResult(const PayloadPtr& payload);
    void OnSettingRequest(const PayloadPtr& payload);
    void OnSettingSaved(const PayloadPtr& payload);
    // Starts the installer when its bytes are vouched for and tells the UI
    // how it went (SetupLaunchResult).
    void OnLaunchSetup(const PayloadPtr& payload);
    void OnOpenDownloadFolder(const PayloadPtr& payload);
    void OnLoginResponse(const PayloadPtr& payload);
    void OnLogoutResponse(const PayloadPtr& payload);

private:
    void LoadConfiguration();
    void FollowFirstTaskVersion();
    bool AnotherInstanceOwnsConfiguration();
    void LoadRegistry();
    void SettleSession();
    void SettleDownloadFolder();
    enum class RebuildReason { Start, FolderChange, FolderMoved, UrlRefresh };
    void RebuildTaskList(RebuildReason reason);
    void SaveRegTasks();
    // Saves the rows of the tasks changed since the last save (and the
    // pending-installer flag) on the worker. A batch save waits a moment for
    // more changes and at most one is queued; an urgent save goes at once.
    void SaveDirtyRows();
    enum class SaveUrgency { Batch, Now };
    void QueueDirtyRowsSave(SaveUrgency urgency);
    void AddLoadWarnings(const std::vector<std::string>& sentences);
    void LeaveToTheOtherProgram();
    bool ClearSetupPending();
    void RestoreSetupPending();
    void QueueInstallerDigest(const std::string& url);
    void KeepInstallerDigest(const std::string& url);
    // `name`: the installer's file name; `error`: the errno of a failed start.
    InstallerStartResult StartInstaller(std::string& name, int& error);
    void PublishConfigLoaded();
    bool RefreshDownloadUrls();
    // The list an update starts from: the current one, with what an update
    // still under way started from; kept in reg.db before the new list is saved.
    void KeepUpdateSource();
    // Files the new list shares with the old game, kept or put in place
    // (config/GameUpdate.h), then booked once the task list was rebuilt.
    std::vector<ReuseResult> ReuseOldFiles();
    void BookReuse(const std::vector<ReuseResult>& results, bool atStart);
    // The new version is complete: the old list's own files go.
    void FinishUpdate();
    // The update base (set from the files complete when an update begins,
    // grown by each patch's chunks) saved on the module's thread.
    void SaveUpdateBaseSoon();
    void KeepPatchSources();
    ILatestVersionSource* LatestVersionSource() const;
    // The next snapshot: a copy of the current one, changed by `change`, then
    // swapped in; under the state lock, so changes do not overtake each other.
    // `change` takes no lock and calls nothing of the module.
    template <typename Change>
    void ChangeSnapshot(Change&& change);

    CZELDBModule* m_database = nullptr;

    // The state lock: a leaf, held only to copy or swap what it guards.
    mutable std::mutex m_stateLock;
    std::shared_ptr<const tagConfigSnapshot> m_snapshot =
        std::make_shared<const tagConfigSnapshot>();
    std::string m_startFolder;                 // under the state lock
    std::optional<PendingMove> m_pendingMove;  // under the state lock
    std::vector<std::string> m_foundUrls;      // under the state lock
    FolderIdentity m_folderIdentity;           // under the state lock: as the list was read
    bool m_foundUnverified = false;            // reg.db said so at start (worker only)
    bool m_folderNewAtStart = false;           // (worker only)
    std::vector<OldFile> m_updateFrom;         // an update under way (worker only)
    std::vector<std::string> m_patchSources;   // its names the new list lacks (state lock)
    std::atomic<bool> m_updateUnderWay{false};
    std::atomic<std::uint64_t> m_updateFetchAtMost{0};  // the version offered
    std::atomic<std::uint64_t> m_updateBase{0};         // reg.db "update_base"
    std::vector<std::string> m_finishedUrls;            // under the state lock
    std::vector<std::string> m_failedEntries;           // under the state lock
    CTaskBook m_book;                                   // under its own lock
    std::unique_ptr<CSingleInstance> m_instance;
    std::atomic<bool> m_taskListQueued{false};
    std::atomic<bool> m_lockFolderRefused{false};
};

}  // namespace ferrovane
