// The download session as both front ends run it, once: the module events
// both handle come in (the presenter registers for them), the rules and
// sequences run here, and what to show or do goes out through ISessionView,
// which the terminal and the window implement in their own way.
//
// The sequences it owns:
// - the start: the folder's first state, then a move an earlier run left
//   unfinished, then a copy of the game found in the folder, then the
//   installer a completed download still owes;
// - the completion: files that could not be downloaded end it as a failure,
//   otherwise the installer rule decides whether LaunchSetup is published;
// - the installer's answer (SetupLaunchResult) in the shared words;
// - the version question and the choice sent back;
// - the folder in use (its changes, its task list, its going away and coming
//   back while the download runs), room for the download, a full disk that
//   the download waits out, and the wait for the network.
// Timers stay with the front ends: they call PollFolder and PollRoom.
// No GTK, no terminal: the tests drive it with a recording view.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/GameMove.h"
#include "config/GameVerifier.h"
#include "config/StorageRoom.h"
#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "core/Events.h"
#include "model/ConfigTask.h"
#include "model/RegTask.h"
#include "model/ZELStatistic.h"
#include "ui/common/FolderWatch.h"
#include "ui/common/FoundFiles.h"
#include "ui/common/InstallerStart.h"

namespace ferrovane {

// Why the installer starts now; the terminal says it in its own words.
enum class InstallerReason {
    Completed,  // the download (or a repair) completed in this run
    Owed,       // a completed download whose installer never started
    OnDemand,   // the player asked for it
};

// What the presenter has the front end show or do.
class ISessionView {
public:
    virtual ~ISessionView() = default;

    // The first state of the folder in use is known. False: the run cannot
    // go on (the front end said why), and the start steps do not follow.
    virtual bool ShowStateKnown(const tagZELStatistic& statistic) = 0;
    // The start steps are done (no move left, no copy found to check): what
    // the front end does once the folder's state is settled.
    virtual void StartStepsDone() = 0;
    // A move an earlier run left unfinished is to be finished first. False
    // when one runs already (the steps do not wait for it).
    virtual bool FinishPendingMove(const std::string& from, const std::string& to,
                                   const PendingMove& pending) = 0;
    // A copy of the game found in the folder is to be checked first
    // (CGameCheckRun, FoundCopy); its end comes back to FoundCopyChecked.
    // False: this front end checks no copy now.
    virtual bool CheckFoundCopy(std::vector<tagConfigTask> found) = 0;
    // The check of a copy found ended: what it found, in the shared words.
    virtual void ShowFoundCopy(const display::FoundFilesOutcome& outcome,
                               const std::string& text) = 0;

    // The download ended with `count` files that could not be downloaded.
    virtual void ShowFilesNotDownloaded(std::size_t count,
                                        const std::vector<tagRegTask>& tasks) = 0;
    // Every file is complete: the download's (or, `repair`, the repair's) end.
    virtual void ShowComplete(const tagZELStatistic& statistic, bool repair) = 0;
    // The completion's installer rule ran (LaunchSetup published or not).
    virtual void CompletionDone() = 0;
    // LaunchSetup is published now.
    virtual void SayInstallerStarting(InstallerReason reason) = 0;
    // The configuration module said how the installer's start went: `why`
    // is empty when it started.
    virtual void ShowInstallerAnswer(const std::string& why) = 0;

    // A yes/no question; nullopt when it was closed without an answer.
    // `detail` (may be empty) goes with it: what the new version fetches.
    virtual std::optional<bool> AskVersionQuestion(const std::string& question,
                                                   const std::string& detail) = 0;
    virtual void SayNewVersionChosen() = 0;

    // The folder in use: named by the configuration (`invalid`: it cannot
    // be used), or moved to by a change of folder.
    virtual void ShowFolder(const std::string& folder, bool invalid) = 0;
    virtual void ShowFolderMoved(const std::string& folder) = 0;
    // The booked task list changed (an older snapshot never comes here).
    virtual void ShowTasks(const std::vector<tagRegTask>& tasks) = 0;
    // The folder went away (`paused`: the running download was paused for
    // it) or came back (`resumed`: the download goes on by itself).
    virtual void ShowFolderGone(const std::string& text, bool paused) = 0;
    virtual void ShowFolderBack(const std::string& text, bool resumed) = 0;
    // The network became metered and the download was held (`held`), or it
    // is no longer metered and the held download goes on.
    virtual void ShowMetered(const std::string& text, bool held) = 0;
    // Room again while waiting for it.
    virtual void RoomBack() = 0;
    // The download stopped on an error (translated text and caption);
    // `waitsForRoom`: the disk is full, the text says both sizes, and the
    // download waits for room (PollRoom).
    virtual void ShowStopped(const std::string& text, const std::string& caption,
                             bool waitsForRoom) = 0;
    // A download is running that a folder gone pauses.
    virtual bool DownloadRunning() const = 0;
    // The engine gave up on an attempt the download controller retries
    // (`error` in words for the log; `waitsForServer`: the server could
    // not be reached or answered with an error), or found that the server
    // lacks the current file (booked so; the other files go on).
    virtual void ShowRetriedFailure(const std::string& error, bool waitsForServer) = 0;
    virtual void ShowUrlMissing() = 0;

    // Pure showing: the report's figures, the engine's check of a file, a
    // file done, the configuration loaded, the network wait, another start.
    virtual void ShowProgress(const tagZELStatistic& statistic) = 0;
    virtual void ShowVerifying(unsigned percent) = 0;
    virtual void ShowFileDone(const std::string& fileName) = 0;
    virtual void ShowConfigLoaded(const std::string& versionLabel) = 0;
    virtual void ShowNetworkWait(bool waiting) = 0;
    // Another start, or the desktop's notification, asked for the program;
    // `token` is the activation token it came with (empty when none).
    virtual void ShowActivated(const std::string& token) = 0;
};

// What the presenter reads of the rest of the program: the configuration
// module, the disk and the bus by default; stand-ins in its tests.
struct SessionSources {
    std::function<std::vector<tagRegTask>()> tasks;
    std::function<bool()> setupPending;
    std::function<bool()> repairOfDataOnly;
    std::function<std::optional<PendingMove>()> pendingMove;
    std::function<std::string()> downloadFolder;
    std::function<std::vector<tagConfigTask>()> foundFiles;
    std::function<RoomCheck()> room;
    std::function<void(const std::shared_ptr<CBasicCallBackInfo>&)> publish;
    // The player's choice to download over a metered network too.
    std::function<bool()> meteredAllowed;
    // Starts watching whether the network is metered: calls `changed` on each
    // change; the returned handle keeps the watch (nothing: no watch).
    std::function<std::shared_ptr<void>(std::function<void(bool)> changed, bool& meteredNow)>
        watchMetered;
    // What taking the version the server offers fetches at most (none: 0).
    std::function<std::uint64_t()> updateFetchAtMost;
    // While an update is under way, what of the new version the player had.
    std::function<std::uint64_t()> updateBase;

    static SessionSources Real();
};

class CSessionPresenter : public CValidityMarker {
public:
    using PayloadPtr = std::shared_ptr<CBasicCallBackInfo>;

    explicit CSessionPresenter(ISessionView& view, SessionSources sources = SessionSources::Real());

    // Registers for the module and engine events both front ends handle.
    void Init(IEventSource& eventSource);
    // A run that is one errand (the terminal) starts the installer at most
    // once; the window may start it again after a repair of it.
    void SetOneErrand(bool oneErrand) { m_oneErrand = oneErrand; }
    // A repair run: its completion is the repair's.
    void SetRepairing(bool repairing) { m_repairing = repairing; }
    void SetExiting() { m_exiting = true; }

    // Module events.
    void OnDownloadStateInit(const PayloadPtr& payload);
    void OnTaskStatisticUpdate(const PayloadPtr& payload);
    void OnSetupLaunchResult(const PayloadPtr& payload);
    void OnLatestVersionInfo(const PayloadPtr& payload);
    void OnDownloadPathChanged(const PayloadPtr& payload);
    void OnRegCommonSettingUpdate(const PayloadPtr& payload);
    void OnTaskListUpdate(const PayloadPtr& payload);
    void OnStatisticLoaded(const PayloadPtr& payload);
    void OnDownloadVerifyProgress(const PayloadPtr& payload);
    void OnDownloadTaskSuccess(const PayloadPtr& payload);
    void OnConfigLoaded(const PayloadPtr& payload);
    void OnDownloadWaiting(const PayloadPtr& payload);
    void OnActivateInstance(const PayloadPtr& payload);
    void OnSettingSaved(const PayloadPtr& payload);
    // The engine's notifications (UI events).
    void OnDownloadFail(platform::WPARAM wParam, platform::LPARAM lParam);
    void OnDownloadTaskError(platform::WPARAM wParam, platform::LPARAM lParam);

    // To the modules: an event, a user action's report; the application's
    // exit goes to the modules and to the UI side (the loop ends there).
    void Publish(const PayloadPtr& payload) { m_sources.publish(payload); }
    void ReportAction(const char* code);
    void AnnounceExit();

    // The start steps go on: after a move (any move: a copy may stand in
    // the new folder), and after the check of a copy found.
    void AfterMove();
    void FoundCopyChecked(const VerifyReport& report);
    // A copy of the game in the folder in use is checked now when there is
    // one (the front end may say no); true when the check started.
    bool CheckFoundCopy();
    // The installer a complete folder still owes (at start); the player's
    // own start (OnDemand).
    void InstallerOwed(bool complete);
    void LaunchInstaller(InstallerReason reason);
    bool InstallerLaunched() const { return m_installerLaunched; }
    bool InstallerAnswered() const { return m_installerAnswered; }
    // The front end now shows the folder complete or not.
    void ShownComplete(bool complete) { m_installer.Shown(complete); }

    // Room for what the game still needs: nullopt when there is, else the
    // sentence with both sizes.
    std::optional<std::string> NoRoomNow() const;
    // The download stopped with the download controller's message: a folder
    // gone says nothing more, a full disk waits for room, anything else is
    // shown.
    void OnDownloadStopped(const std::string& text, const std::string& caption);
    bool WaitingForRoom() const { return m_waitingForRoom; }
    void StopWaitingForRoom() { m_waitingForRoom = false; }
    // Every few seconds while waiting for room; true once there is room
    // again (the view was told).
    bool PollRoom();

    // The player's (or the run's) start, pause and continue: to the download
    // module. A start watches the folder in use anew; a pause by the player
    // is not one for the folder.
    void StartDownload();
    void PauseDownload();
    void ContinueDownload() { Publish(MakeEvent<ev::kDownloadContinue>()); }
    // The folder's watch starts anew (with a download's start).
    void WatchFolder();
    // About once a second while a download runs or waits for its folder;
    // true while the folder is gone.
    bool PollFolder();
    bool PausedForFolder() const { return m_pausedForFolder; }

    // A metered network holds the download (a start waits, a running one
    // pauses) unless the player allows it; no longer metered, what was held
    // goes on. Watched from Init on.
    void WatchMeteredNetwork();
    void OnNetworkMetered(bool metered);
    bool HeldForMetered() const { return m_heldForMetered; }
    // The player's choice, as it is saved: takes effect at once (what was
    // held for the metered network goes on).
    void SetMeteredAllowed(bool allowed);
    bool MeteredAllowed() const {
        if (m_meteredAllowed) return *m_meteredAllowed;
        return m_sources.meteredAllowed && m_sources.meteredAllowed();
    }
    std::string FolderGoneText() const { return m_folderWatch.GoneText(); }

    const std::string& Folder() const { return m_folder; }
    // The player chose another folder, or a move ended in one.
    void SetFolder(const std::string& folder) { m_folder = folder; }
    const std::vector<tagRegTask>& Tasks() const { return m_tasks; }
    // The booked list as the configuration has it now (after a check, a move).
    void ReloadTasks() { m_tasks = m_sources.tasks(); }

private:
    void ShowProgressWhole(const tagZELStatistic& statistic);
    // What the player had before an update (0 outside one).
    std::uint64_t UpdateBase() const;
    void NextStartStep();
    void ReleaseMeteredHold();
    bool FinishPendingMove();
    void StartStepsDone();

    ISessionView& m_view;
    SessionSources m_sources;
    display::CInstallerStart m_installer;
    display::CFolderWatch m_folderWatch;
    std::string m_folder;
    std::vector<tagRegTask> m_tasks;
    bool m_oneErrand = false;
    bool m_repairing = false;
    bool m_exiting = false;
    bool m_startSteps = false;  // the start's steps are under way
    bool m_installerLaunched = false;
    bool m_installerAnswered = false;
    bool m_waitingForRoom = false;
    bool m_pausedForFolder = false;  // goes on by itself when the folder is back
    bool m_metered = false;
    std::optional<bool> m_meteredAllowed;  // chosen in this run
    bool m_heldForMetered = false;         // goes on by itself when no longer metered
    bool m_startHeldForMetered = false;    // the held download had not started yet
    std::shared_ptr<void> m_meteredWatch;
};

}  // namespace ferrovane
