// The main frame controller: turns the main window's clicks into module
// events and user-action reports, and module events into layouts and texts
// on the main window; message boxes, the folder chooser and xdg-open stand
// for the design's shell calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "download/DownloadController.h"
#include "model/RegTask.h"
#include "model/ZELStatistic.h"
#include "platform/UiTimer.h"
#include "ui/common/ConnectionWait.h"
#include "ui/common/GameCheckRun.h"
#include "ui/common/GameMoveRun.h"
#include "ui/common/SessionPresenter.h"
#include "ui/common/ShownState.h"
#include "ui/common/SpeedDraw.h"
#include "ui/desktop/BackgroundWindow.h"
#include "ui/desktop/MainfrmWnd.h"
#include "ui/desktop/PageRequests.h"
#include "ui/desktop/SignInShown.h"

namespace COMMON {
class CNotifyIcon;
class CWebkitWnd;
}  // namespace COMMON

namespace Tarsk {

class CMainFrmController : public ferrovane::CValidityMarker,
                           public COMMON::IMessagePresenter,
                           private ferrovane::ISessionView,
                           private ferrovane::IGameCheckPresenter,
                           private ferrovane::IGameMovePresenter {
public:
    ~CMainFrmController() override;
    using PayloadPtr = std::shared_ptr<ferrovane::CBasicCallBackInfo>;

    void SetWindows(CMainfrmWnd* mainWindow, COMMON::CWebkitWnd* webkitWindow) {
        m_mainWnd = mainWindow;
        m_webkitWnd = webkitWindow;
        m_signIn.SetWindow(mainWindow);
        m_background.SetWindows(mainWindow, webkitWindow);
    }
    void Init(ferrovane::IEventSource* eventSource);
    // The tray icon decides where the window goes in the background.
    void SetTrayIcon(const COMMON::CNotifyIcon* icon) {
        m_trayIcon = icon;
        m_background.SetTrayIcon(icon);
    }

    // This run's bytes from machines of the local network ("局域网：…").
    void SetBytesFromLan(std::function<std::uint64_t()> bytes) {
        m_bytesFromLan = std::move(bytes);
    }

    bool DownloadComplete() const { return m_downloadComplete; }
    // What the window shows now, by the rule every front end shares.
    ferrovane::display::ShownState Shown() const { return m_shown; }
    const std::string& DownloadFolder() const { return m_session.Folder(); }
    // The module events both front ends handle come in here.
    ferrovane::CSessionPresenter& Session() { return m_session; }

    // A sign-in component that is there but refused to start: the box says so.
    void SayIfSignInRefused() const { m_signIn.SayIfRefused(); }
    // The download controller's error box.
    void ShowMessage(const std::string& text, const std::string& caption) override;
    // One file failed for its own reasons; the download goes on.
    void ShowFileFailure(const std::string& text) override;

    // Module events.
    void OnExitDialogResult(const PayloadPtr& payload);

    // UI events.
    void OnShowMainWindow(platform::WPARAM, platform::LPARAM);
    void OnSettingClick(platform::WPARAM, platform::LPARAM);
    void OnMinimizeClick(platform::WPARAM, platform::LPARAM);
    void OnCloseClick(platform::WPARAM, platform::LPARAM);
    void OnQueryEndSession(platform::WPARAM, platform::LPARAM);
    void OnLoginClick(platform::WPARAM, platform::LPARAM);
    void OnLogoutClick(platform::WPARAM, platform::LPARAM);
    void OnDownloadClick(platform::WPARAM, platform::LPARAM);
    void OnPauseClick(platform::WPARAM, platform::LPARAM);
    void OnContinueClick(platform::WPARAM, platform::LPARAM);
    void OnSetupClick(platform::WPARAM, platform::LPARAM);
    void OnOpenFolderClick(platform::WPARAM, platform::LPARAM);
    void OnChangeDirClick(platform::WPARAM, platform::LPARAM);
    void OnVerifyClick(platform::WPARAM, platform::LPARAM);
    void OnGiftEnabled(platform::WPARAM, platform::LPARAM);
    void OnTrayRightClick(platform::WPARAM, platform::LPARAM);
    void OnMenuQuit(platform::WPARAM, platform::LPARAM);

    // A check of the game's files is running.
    bool Checking() const { return m_check != nullptr; }
    // Page messages dropped because a box was still open.
    std::size_t DroppedPageBoxes() const { return m_page.DroppedBoxes(); }

    // A start into the tray (the session's autostart, after the player chose
    // to keep downloading in the background): the download goes on as soon
    // as the folder's state is known; the window waits to be opened.
    void StartInBackground();

private:
    void Exit();
    // `token`: the activation token of whoever asked for the window.
    void ShowMain(const std::string& token = {});
    // The download goes on without the window: hidden (CBackgroundWindow).
    bool TrayShown() const;
    void PutInBackground();
    void DownloadIfStartedAway();
    void ShowCompleteLayout(const ferrovane::tagZELStatistic& statistic);
    // Shows what the folder in use and this run's activity say, by the
    // shared rule.
    void PresentShownState();
    void ShowError(const std::string& reason);
    GtkWindow* MainGtkWindow() const;
    // This run's activity changes; the connection watch follows it.
    void SetActivity(ferrovane::display::Activity activity);
    // How much came from the local network, once something did.
    void ShowFromLan();
    // Once a second while downloading: the waiting text and the tooltip.
    void OnWaitTick();
    void ShowWaiting();
    void ShowTaskToolTip();
    // The player's check of the game's files and the repair it offers.
    void OnCheckProgress(const ferrovane::VerifyProgress& progress) override;
    void OnFileChecked(const ferrovane::VerifiedFile&) override {}
    void OnCheckDone(const ferrovane::VerifyReport& report,
                     const ferrovane::display::RepairPlan& plan) override;
    void StartDownload(Layout layout);
    void StartMove(const std::string& from, const std::string& to,
                   const std::optional<ferrovane::PendingMove>& pending);
    void OnMoveProgress(const ferrovane::MoveProgress& progress) override;
    void OnMoveDone(const ferrovane::MoveResult& result) override;
    bool OfferToMove(const std::string& chosen);
    bool RoomForDownload();

    // What the session presenter has the window show or do.
    bool ShowStateKnown(const ferrovane::tagZELStatistic& statistic) override;
    // The installer a complete folder still owes.
    void StartStepsDone() override { m_session.InstallerOwed(m_downloadComplete); }
    bool FinishPendingMove(const std::string& from, const std::string& to,
                           const ferrovane::PendingMove& pending) override;
    bool CheckFoundCopy(std::vector<ferrovane::tagConfigTask> found) override;
    void ShowFoundCopy(const ferrovane::display::FoundFilesOutcome& outcome,
                       const std::string& said) override;
    void ShowFilesNotDownloaded(std::size_t count,
                                const std::vector<ferrovane::tagRegTask>& tasks) override;
    void ShowComplete(const ferrovane::tagZELStatistic& statistic, bool repair) override;
    void CompletionDone() override {}
    void SayInstallerStarting(ferrovane::InstallerReason) override {}
    void ShowInstallerAnswer(const std::string& why) override;
    std::optional<bool> AskVersionQuestion(const std::string& question,
                                           const std::string& detail) override;
    void SayNewVersionChosen() override;
    void ShowFolder(const std::string& folder, bool invalid) override;
    void ShowFolderMoved(const std::string& folder) override;
    void ShowTasks(const std::vector<ferrovane::tagRegTask>&) override { ShowTaskToolTip(); }
    void ShowFolderGone(const std::string& text, bool paused) override;
    void ShowFolderBack(const std::string& text, bool resumed) override;
    void ShowMetered(const std::string& text, bool held) override;
    void RoomBack() override {}  // the window waits for "重试" instead
    void ShowStopped(const std::string& text, const std::string& caption,
                     bool waitsForRoom) override;
    bool DownloadRunning() const override {
        return m_activity == ferrovane::display::Activity::Running;
    }
    void ShowProgress(const ferrovane::tagZELStatistic& statistic) override;
    void ShowVerifying(unsigned percent) override;
    void ShowFileDone(const std::string& fileName) override;
    void ShowConfigLoaded(const std::string& versionLabel) override;
    void ShowNetworkWait(bool waiting) override;
    // A second start, or a notification's action: with its activation token.
    void ShowActivated(const std::string& token) override { ShowMain(token); }
    void ShowRetriedFailure(const std::string& error, bool waitsForServer) override;
    void ShowUrlMissing() override {}  // said in the file's state

    CMainfrmWnd* m_mainWnd = nullptr;
    COMMON::CWebkitWnd* m_webkitWnd = nullptr;
    const COMMON::CNotifyIcon* m_trayIcon = nullptr;
    CBackgroundWindow m_background;
    ferrovane::IEventSource* m_eventSource = nullptr;
    bool m_downloadComplete = false;
    ferrovane::display::CSpeedDraw m_speed;
    // Known once the configuration told the first state of its folder.
    bool m_stateKnown = false;
    bool m_downloadWhenKnown = false;  // started into the tray
    ferrovane::display::Activity m_activity = ferrovane::display::Activity::Idle;
    ferrovane::display::ShownState m_shown = ferrovane::display::ShownState::Start;
    bool m_exiting = false;
    ferrovane::display::CConnectionWait m_wait;
    bool m_waitShown = false;
    int m_heldEstimate = 0;  // the time-based bar while no byte arrives
    platform::CUiTimer m_waitTick;
    CSignInShown m_signIn;
    CPageRequests m_page;
    std::unique_ptr<ferrovane::CGameCheckRun> m_check;
    bool m_checkOfCopyFound = false;  // m_check checks a copy found, not for a repair
    std::unique_ptr<ferrovane::CGameMoveRun> m_move;
    std::unique_ptr<ferrovane::CGameMoveRun> m_finishedMove;  // kept: its own call ended it
    bool m_folderChangeAsked = false;                         // the player chose another folder
    std::function<std::uint64_t()> m_bytesFromLan;
    unsigned m_movePercent = 101;
    unsigned m_checkPercent = 101;  // the percent shown (none yet)
    ferrovane::CSessionPresenter m_session{*this};
};

}  // namespace Tarsk
