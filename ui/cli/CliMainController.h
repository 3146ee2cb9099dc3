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
#include "ui/cli/ExitCodes.h"
#include "ui/cli/FailureRun.h"
#include "ui/cli/InstallerWait.h"
#include "ui/cli/MoveRun.h"
#include "ui/cli/RunSettings.h"
#include "ui/cli/ShareRun.h"
#include "ui/cli/TerminalView.h"
#include "ui/cli/VerifyRun.h"
#include "ui/common/GameMoveRun.h"
#include "ui/common/LanGame.h"
#include "ui/common/MainWindowTexts.h"
#include "ui/common/SessionPresenter.h"
#include "ui/common/SpeedDraw.h"

namespace ferrovane::cli {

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
    // Share: serve the game of the folder in use to the local network until stopped.
    enum class Mode { Download, Setup, Verify, Move, Share };

    // `downloadWindow` (may be null) is where the engine lives: the terminal
    // checks that it could be loaded and that each file really started.
    void Init(IEventSource* eventSource, COMMON::CDownloadWnd* downloadWindow = nullptr);
    // This run's own limit and what it keeps for later runs: the smaller of
    // the granted and the player's kept limit applies.
    void SetRunSettings(RunSettings settings) { m_runSettings.Set(std::move(settings)); }
    // This run's bytes from machines of the local network (the download controller's).
    void SetBytesFromLan(std::function<std::uint64_t()> bytes) {
        m_bytesFromLan = std::move(bytes);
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
    void ShowHelperLeft(const std::string& text) override;

    void OnDownloadNewTask(const PayloadPtr& payload);
    void OnAppExitNotify(const PayloadPtr& payload);
    void OnDownloadSetSpeed(const PayloadPtr& payload) { m_runSettings.OnLimitApplied(payload); }
    void OnBulletin(const PayloadPtr& payload);
    void OnDownloadProgressTick(platform::WPARAM progress, platform::LPARAM speed);

private:
    void StartDownload();
    bool RoomForDownload();
    void StopRoomWatch();
    // A clear word and a non-zero exit where nothing more can be done.
    void GiveUp(const std::string& message, int exitCode);
    bool EngineReady();
    // Quits with `exitCode` once the configuration module said how the
    // installer's start went (at once when none was asked for).
    void QuitAfterInstaller(int exitCode);
    void ShowLoadWarnings();
    void OnCompleteAtStart(const tagZELStatistic& statistic);
    void RunSetupOnDemand(const tagZELStatistic& statistic, bool complete);
    void StartVerify();
    void StartSharing();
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
    void SayInstallerStarting(InstallerReason reason) override {
        m_installerWait.SayStarting(reason);
    }
    void ShowInstallerAnswer(const std::string& why) override {
        m_installerWait.Answer(why, m_mode == Mode::Setup);
    }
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
    // The controller re-creates the engine and moves on to the next task.
    void ShowRetriedFailure(const std::string& error, bool) override {
        if (const auto giveUp = m_failures.Failed(error); !giveUp.empty())
            GiveUp(giveUp, kExitDownloadError);
    }
    void ShowUrlMissing() override;

    CTerminalView& m_view;
    YesNoPrompt m_prompt;
    bool m_complete = false;
    bool m_started = false;
    bool m_paused = false;
    platform::CUiTimer m_roomWatch;   // polls for room while a full disk holds the download
    platform::CUiTimer m_folderTick;  // notices a folder that went away or came back
    static constexpr guint kRoomWatchSeconds = 2;
    bool m_exiting = false;
    CInstallerWait m_installerWait{m_view, [this](int exitCode) { Quit(exitCode); }};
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
    std::string m_signedIn;  // "[Alice] " on the progress line
    std::function<std::uint64_t()> m_bytesFromLan;
    std::unique_ptr<CShareRun> m_share;
    COMMON::CDownloadWnd* m_downloadWindow = nullptr;
    CFailureRun m_failures{m_view};
    CSessionPresenter m_session{*this};
    CRunSettings m_runSettings{m_view, m_session};
};

}  // namespace ferrovane::cli
