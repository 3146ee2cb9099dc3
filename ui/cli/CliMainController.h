// The terminal's main-window controller: starts (or continues) the download
// when the state is known, shows progress, file states, verification, the
// version prompt, the configuration's load warnings and the download-folder
// error, and at the end the summary; starts the installer once per completed
// download (something was downloaded in this run, or a completed download
// still owes its installer) and then leaves through the application exit.
// In setup mode it downloads nothing: it starts the installer when every file
// is complete, as the main window's setup button does.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "download/DownloadController.h"
#include "model/RegTask.h"
#include "model/ZELStatistic.h"
#include "ui/cli/MoveRun.h"
#include "ui/cli/TerminalView.h"
#include "ui/cli/VerifyRun.h"
#include "ui/common/GameMoveRun.h"
#include "ui/common/MainWindowTexts.h"
#include "ui/common/SessionPresenter.h"
#include "ui/common/SpeedDraw.h"

namespace ferrovane::cli {

// Exit codes of ferrovane-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDownloadError = 2;
inline constexpr int kExitFolderError = 3;
inline constexpr int kExitSetupError = 4;  // no game configuration, no engine
inline constexpr int kExitInterrupted = 130;

// The prompt texts of the main window.
inline constexpr const char* kFolderInvalid = text::kFolderInvalid;
inline constexpr const char* kKeepOldVersion = text::kKeepOldVersion;
inline constexpr const char* kDownloadNewVersion = text::kDownloadNewVersion;

class CCliMainController : public CValidityMarker,
                           public COMMON::IMessagePresenter,
                           private ISessionView {
public:
    // Asks a yes/no question; the default answer is used when nobody can be asked.
    using YesNoPrompt = std::function<bool(const std::string& question, bool defaultAnswer)>;

    CCliMainController(CTerminalView& view, YesNoPrompt prompt);
    ~CCliMainController() override;
    CCliMainController(const CCliMainController&) = delete;
    CCliMainController& operator=(const CCliMainController&) = delete;

    // Download: the program's normal run. Setup: start the installer of a
    // complete download on demand. Verify: check every file; with repair,
    // download the ones that are not good again.
    // Move: move the game to another folder (SetMoveTarget).
    enum class Mode { Download, Setup, Verify, Move };

    // A limit so high that nothing on a real line reaches it.
    static constexpr std::uint32_t kUnlimitedSpeed = 0xFFFFFFFFu;

    // `downloadWindow` (may be null) is where the engine lives: the terminal
    // checks that it could be loaded and that each file really started.
    void Init(IEventSource* eventSource, COMMON::CDownloadWnd* downloadWindow = nullptr);
    // The player's own limit in KB/s, applied to every file as it starts
    // (each new task starts at the program's default limit); 0 = none.
    void SetSpeedLimit(std::uint32_t limit) { m_speedLimit = limit; }
    // The player's own download limit to store (KB/s), or 0 to clear it; saved
    // once the configuration is loaded, as the settings window's save does,
    // so the smaller of the granted and the player's limit applies.
    void SetStoredLimit(std::uint32_t limit) { m_storedLimit = limit; }
    void SetStoredSchedule(std::string schedule) { m_storedSchedule = std::move(schedule); }
    // Background mode, kept like the limit.
    void SetBackgroundMode(bool on) { m_backgroundMode = on; }
    void SetMeteredAllowed(bool allowed) {
        m_meteredAllowed = allowed;
        m_session.SetMeteredAllowed(allowed);
    }
    void SetMode(Mode mode) {
        m_mode = mode;
        m_session.SetRepairing(mode == Mode::Verify);
    }
    void SetRepair(bool repair) { m_repair = repair; }
    void SetMoveTarget(std::string folder) { m_moveTarget = std::move(folder); }

    // Keyboard and signals.
    void Pause();
    void Continue();
    void ShowFiles();
    // Leaves through the application-exit path with this exit code.
    void Quit(int exitCode);

    // Who is signed in ("Alice (10001)"; empty when nobody): a line now and
    // a mark on every progress line.
    void ShowSignedIn(const std::string& who);

    int ExitCode() const { return m_exitCode; }
    bool Paused() const { return m_paused; }

    // The controller's error box: the download stops there.
    void ShowMessage(const std::string& text, const std::string& caption) override;
    // One file failed for its own reasons; the download goes on.
    void ShowFileFailure(const std::string& text) override;

    void OnDownloadNewTask(const PayloadPtr& payload);
    void OnAppExitNotify(const PayloadPtr& payload);
    void OnDownloadSetSpeed(const PayloadPtr& payload);
    void OnBulletin(const PayloadPtr& payload);
    void OnDownloadProgressTick(platform::WPARAM progress, platform::LPARAM speed);

private:
    void StartDownload();
    bool RoomForDownload();
    static gboolean OnRoomWatch(gpointer self);
    void StopRoomWatch();
    static gboolean OnFolderTick(gpointer self);
    // A clear word and a non-zero exit where nothing more can be done.
    void GiveUp(const std::string& message, int exitCode);
    bool EngineReady();
    // The controller re-creates the engine and moves on to the next task;
    // the window would keep trying for ever, a terminal program stops after
    // a few.
    void CountFailure(const std::string& error);
    // Quits with `exitCode` once the configuration module said how the
    // installer's start went (at once when none was asked for).
    void QuitAfterInstaller(int exitCode);
    static int OnInstallerAnswerLate(void* self);
    void ShowLoadWarnings();
    void OnCompleteAtStart(const tagZELStatistic& statistic);
    void RunSetupOnDemand(const tagZELStatistic& statistic, bool complete);
    void StartVerify();
    void StartRequestedMove();
    void RunMove(const std::string& from, const std::string& to,
                 const std::optional<PendingMove>& pending);
    void OnMoveDone(const MoveResult& result);
    void OnVerifyDone(const VerifyReport& report, const display::RepairPlan& plan);

    // What the session presenter has the terminal show or do.
    bool ShowStateKnown(const tagZELStatistic& statistic) override;
    void StartStepsDone() override;
    bool FinishPendingMove(const std::string& from, const std::string& to,
                           const PendingMove& pending) override;
    bool CheckFoundCopy(std::vector<tagConfigTask> found) override;
    void ShowFoundCopy(const display::FoundFilesOutcome&, const std::string& text) override;
    void ShowFilesNotDownloaded(std::size_t count, const std::vector<tagRegTask>& tasks) override;
    void ShowComplete(const tagZELStatistic& statistic, bool repair) override;
    void CompletionDone() override { QuitAfterInstaller(kExitOk); }
    void SayInstallerStarting(InstallerReason reason) override;
    void ShowInstallerAnswer(const std::string& why) override;
    std::optional<bool> AskVersionQuestion(const std::string& question,
                                           const std::string& detail) override;
    void SayNewVersionChosen() override;
    void ShowFolder(const std::string& folder, bool invalid) override;
    void ShowFolderMoved(const std::string&) override {}
    void ShowTasks(const std::vector<tagRegTask>&) override {}
    void ShowFolderGone(const std::string& text, bool paused) override;
    void ShowFolderBack(const std::string& text, bool resumed) override;
    void ShowMetered(const std::string& text, bool held) override;
    void RoomBack() override;
    void ShowStopped(const std::string& text, const std::string& caption,
                     bool waitsForRoom) override;
    bool DownloadRunning() const override { return !m_paused && !m_complete; }
    void ShowProgress(const tagZELStatistic& statistic) override;
    void ShowVerifying(unsigned percent) override { m_view.Verifying(percent); }
    void ShowFileDone(const std::string& fileName) override;
    void ShowConfigLoaded(const std::string& versionLabel) override;
    void ShowNetworkWait(bool waiting) override;
    void ShowActivated(const std::string& token) override;
    void ShowRetriedFailure(const std::string& error, bool) override { CountFailure(error); }
    void ShowUrlMissing() override;

    CTerminalView& m_view;
    YesNoPrompt m_prompt;
    bool m_complete = false;
    bool m_started = false;
    bool m_paused = false;
    guint m_roomWatch = 0;
    guint m_folderTick = 0;
    static constexpr guint kRoomWatchSeconds = 2;
    bool m_exiting = false;
    std::optional<int> m_exitAfterInstaller;  // the exit waits for the installer's start
    unsigned m_installerDeadline = 0;         // GLib source of the wait's deadline
    display::CSpeedDraw m_speed;
    bool m_warningsShown = false;
    std::size_t m_loadWarningCount = 0;
    Mode m_mode = Mode::Download;
    bool m_repair = false;
    std::size_t m_repairing = 0;  // files a repair downloads again
    std::unique_ptr<CVerifyRun> m_verify;
    bool m_foundChecked = false;
    std::string m_moveTarget;
    std::unique_ptr<CMoveRun> m_move;
    std::unique_ptr<CMoveRun> m_finishedMove;  // kept: its own call ended it
    int m_exitCode = kExitOk;
    std::uint32_t m_speedLimit = 0;
    std::string m_signedIn;  // "[Alice] " on the progress line
    std::optional<std::uint32_t> m_storedLimit;
    std::optional<std::string> m_storedSchedule;
    std::optional<bool> m_meteredAllowed;
    std::optional<bool> m_backgroundMode;
    // The limit line last shown: value and where it comes from.
    std::string m_limitShown;
    COMMON::CDownloadWnd* m_downloadWindow = nullptr;
    // Failures one after another with no new byte of the file in between:
    // progress counts only beyond the best the current file reached.
    int m_failuresInARow = 0;
    platform::WPARAM m_bestProgress = 0;
    std::string m_currentFile;
    // The file whose failure was reported; the next task handed out says
    // whether it is retried or another file follows.
    std::string m_failedFile;
    CSessionPresenter m_session{*this};
};

}  // namespace ferrovane::cli
