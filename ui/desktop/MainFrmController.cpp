#include "ui/desktop/MainFrmController.h"

#include <utility>

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "download/DownloadTexts.h"
#include "model/ConfigCommon.h"
#include "model/EventPayloads.h"
#include "platform/DebugOutput.h"
#include "platform/Translation.h"
#include "ui/common/ConfigState.h"
#include "ui/common/DisplayText.h"
#include "ui/common/FoundFiles.h"
#include "ui/common/LanGame.h"
#include "ui/common/MainWindowTexts.h"
#include "ui/common/MoveTexts.h"
#include "ui/common/RepairPlan.h"
#include "ui/common/UserActions.h"
#include "ui/desktop/Dialogs.h"
#include "ui/desktop/NotifyIcon.h"
#include "ui/desktop/WebkitWnd.h"

namespace Tarsk {

using namespace ferrovane;

namespace {
constexpr int kTaskToolTipWidth = 500;
std::int64_t NowMs() { return g_get_monotonic_time() / 1000; }
}  // namespace

CMainFrmController::~CMainFrmController() {
    m_check.reset();  // an unfinished check books nothing
    m_move.reset();   // an unfinished move goes on at the next start
}

void CMainFrmController::Init(IEventSource* eventSource) {
    m_eventSource = eventSource;
    using C = CMainFrmController;
    auto& source = *eventSource;
    m_session.Init(source);
    m_signIn.Init(source);
    m_page.Init(source, [this] { return MainGtkWindow(); });
    source.RegisterModuleHandler(ev::kExitDialogResult, this, &C::OnExitDialogResult);

    source.RegisterUIHandler(ui::kShowMainWindow, this, &C::OnShowMainWindow);
    source.RegisterUIHandler(ui::kSettingClick, this, &C::OnSettingClick);
    source.RegisterUIHandler(ui::kMinimizeClick, this, &C::OnMinimizeClick);
    source.RegisterUIHandler(ui::kCloseClick, this, &C::OnCloseClick);
    source.RegisterUIHandler(ui::kQueryEndSession, this, &C::OnQueryEndSession);
    source.RegisterUIHandler(ui::kLoginClick, this, &C::OnLoginClick);
    source.RegisterUIHandler(ui::kLogoutClick, this, &C::OnLogoutClick);
    source.RegisterUIHandler(ui::kDownloadClick, this, &C::OnDownloadClick);
    source.RegisterUIHandler(ui::kPauseClick, this, &C::OnPauseClick);
    source.RegisterUIHandler(ui::kContinueClick, this, &C::OnContinueClick);
    source.RegisterUIHandler(ui::kSetupClick, this, &C::OnSetupClick);
    source.RegisterUIHandler(ui::kOpenFolderClick, this, &C::OnOpenFolderClick);
    source.RegisterUIHandler(ui::kChangeDirClick, this, &C::OnChangeDirClick);
    source.RegisterUIHandler(ui::kVerifyClick, this, &C::OnVerifyClick);
    source.RegisterUIHandler(ui::kGiftEnabled, this, &C::OnGiftEnabled);
    source.RegisterUIHandler(ui::kTrayRightClick, this, &C::OnTrayRightClick);
    source.RegisterUIHandler(ui::kMenuQuit, this, &C::OnMenuQuit);
    m_waitTick.Start(1, [this] {
        OnWaitTick();
        return true;
    });
}

GtkWindow* CMainFrmController::MainGtkWindow() const {
    return m_mainWnd ? m_mainWnd->GetGtkWindow() : nullptr;
}

// To the modules and to the UI side: the manager ends the loop, the tray
// controller removes the icon.
void CMainFrmController::Exit() {
    if (m_exiting) return;
    m_exiting = true;
    m_check.reset();  // an unfinished check books nothing
    m_move.reset();   // an unfinished move goes on at the next start
    m_session.AnnounceExit();
}

// The download stopped: the window says why and offers what can be done
// (retry, another folder, the folder); the box does not hold the loop.
void CMainFrmController::ShowMessage(const std::string& text, const std::string& caption) {
    m_session.OnDownloadStopped(text, caption);
}

// A full disk: the sentence with both sizes; "重试" goes on once there is room.
void CMainFrmController::ShowStopped(const std::string& text, const std::string& caption, bool) {
    SetActivity(display::Activity::Failed);
    ShowError(text);
    MessageBoxModeless(MainGtkWindow(), text, caption);
}

// Said in a box that does not hold the loop; the window goes on downloading.
void CMainFrmController::ShowFileFailure(const std::string& text) {
    MessageBoxModeless(MainGtkWindow(), text, platform::Tr(text::kErrorCaption));
}

void CMainFrmController::ShowError(const std::string& reason) {
    if (!m_mainWnd) return;
    PresentShownState();
    if (m_shown == display::ShownState::Error) m_mainWnd->SetControlText("errordetail", reason);
}

void CMainFrmController::PresentShownState() {
    if (!m_mainWnd) return;
    m_shown = display::ShownStateOf(ConfigTasks(), m_activity);
    m_downloadComplete = m_shown == display::ShownState::Complete;
    m_session.ShownComplete(m_downloadComplete);
    switch (m_shown) {
        case display::ShownState::Start:
            m_mainWnd->ApplyLayout(Layout::StartButtonFresh);
            break;
        case display::ShownState::Continue:
            m_mainWnd->ApplyLayout(Layout::StartButtonContinue);
            break;
        case display::ShownState::Downloading:
            m_mainWnd->ApplyLayout(Layout::DownloadingContinue);
            break;
        case display::ShownState::Paused:
            m_mainWnd->ApplyLayout(Layout::Paused);
            break;
        case display::ShownState::Verifying:
            m_mainWnd->ApplyLayout(m_activity == display::Activity::Checking ? Layout::Checking
                                                                             : Layout::Verifying);
            break;
        case display::ShownState::Error:
            m_mainWnd->ApplyLayout(Layout::Error);
            break;
        case display::ShownState::Complete:
            ShowCompleteLayout(ConfigStatistic());
            break;
    }
}

// Module events ----------------------------------------------------------------

void CMainFrmController::ShowFolder(const std::string& folder, bool invalid) {
    if (!folder.empty() && m_mainWnd)
        m_mainWnd->SetControlText("dir", display::EscapeControls(folder));
    if (invalid)
        MessageBoxOk(MainGtkWindow(), platform::Tr(text::kFolderInvalid),
                     platform::Tr(text::kPromptCaption));
}

// The folder the configuration moved the download to (a change of folder).
void CMainFrmController::ShowFolderMoved(const std::string& folder) {
    if (m_mainWnd) m_mainWnd->SetControlText("dir", display::EscapeControls(folder));
    // The task list of the new folder came just before: what it holds is
    // shown, nothing of the old folder stays. A file being written keeps its
    // state; a paused one stays in the old folder (its partial file resumes
    // there), and the new folder's state is shown.
    const bool pausedAndMoved = m_activity == display::Activity::Paused && m_folderChangeAsked;
    m_folderChangeAsked = false;
    if (m_stateKnown && (m_activity == display::Activity::Idle ||
                         m_activity == display::Activity::Failed || pausedAndMoved)) {
        SetActivity(display::Activity::Idle);
        PresentShownState();
        m_session.CheckFoundCopy();  // a copy of the game in the folder chosen
    }
}

// A report that overtakes the completion must not replace its summary; one
// that comes after an error does not move the bar.
void CMainFrmController::ShowProgress(const tagZELStatistic& statistic) {
    if (!m_mainWnd || m_downloadComplete || m_activity == display::Activity::Failed) return;
    const auto progress = display::ProgressOf(statistic);
    const auto split = m_speed.Next(statistic.speed);
    const std::int64_t now = NowMs();
    m_wait.OnProgress(static_cast<std::uint64_t>(statistic.complete_size + statistic.current_bytes),
                      now);
    const bool waiting = m_wait.Waiting(now);
    // Without a byte the time-based part of the bar stands still.
    if (!waiting) m_heldEstimate = progress.estimated;
    m_mainWnd->ShowProgress(waiting ? m_heldEstimate : progress.estimated, progress.bytes);
    m_mainWnd->ShowSpeed(split.base, split.extra);
    m_mainWnd->SetControlText("remaintime", display::SizeAndTimeText(statistic, waiting));
    ShowWaiting();
    ShowFromLan();
}

void CMainFrmController::ShowFromLan() {
    const std::uint64_t bytes = m_bytesFromLan ? m_bytesFromLan() : 0;
    if (m_mainWnd && bytes > 0) m_mainWnd->ShowNote("lannote", FromLanText(bytes));
}

// A box closed without an answer (Escape, its close button, the end of the
// session) keeps the old game.
std::optional<bool> CMainFrmController::AskVersionQuestion(const std::string& question,
                                                           const std::string& detail) {
    // Under the question: what taking the new version fetches.
    const Answer given =
        AskYesNo(MainGtkWindow(), question, platform::Tr(text::kPromptCaption), detail);
    if (given == Answer::Dismissed) return std::nullopt;
    return given == Answer::Yes;
}

void CMainFrmController::SayNewVersionChosen() {
    platform::OutputDebugString(text::kNewVersionChosen);
}

void CMainFrmController::ShowCompleteLayout(const tagZELStatistic& statistic) {
    const auto summary = display::CompletionSummary(statistic);
    if (m_mainWnd) m_mainWnd->ShowComplete(summary.averageSpeed, summary.sizeAndDuration);
}

// Files the server does not have make the end a failure the window says.
void CMainFrmController::ShowFilesNotDownloaded(std::size_t count, const std::vector<tagRegTask>&) {
    SetActivity(display::Activity::Failed);
    ShowError(platform::TrFormat("%ld 个文件无法下载（下载链接不存在）", static_cast<long>(count)));
}

void CMainFrmController::ShowComplete(const tagZELStatistic& statistic, bool) {
    m_downloadComplete = true;
    SetActivity(display::Activity::Idle);
    m_shown = display::ShownState::Complete;
    ShowCompleteLayout(statistic);
}

void CMainFrmController::ShowConfigLoaded(const std::string& versionLabel) {
    if (!m_mainWnd) return;
    m_mainWnd->SetControlText("vername", display::EscapeControls(versionLabel));
    for (const auto& warning : ConfigLoadWarnings()) platform::OutputDebugString(warning);
}

void CMainFrmController::ShowVerifying(unsigned percent) {
    if (!m_mainWnd) return;
    SetActivity(display::Activity::Verifying);
    m_shown = display::ShownState::Verifying;
    m_mainWnd->ApplyLayout(Layout::Verifying);
    m_mainWnd->SetControlText("verifydetail", platform::TrFormat(text::kVerifyingFormat, percent));
}

void CMainFrmController::ShowFileDone(const std::string&) {
    // A failure shown stays until the player retries.
    if (!m_mainWnd || m_downloadComplete || m_activity == display::Activity::Failed) return;
    SetActivity(display::Activity::Running);
    m_shown = display::ShownState::Downloading;
    m_mainWnd->ShowControl("speeddetail", true);
    m_mainWnd->ShowControl("remaintime", true);
    m_mainWnd->ShowControl("verifydetail", false);
}

// The folder in use decides, by the rule ferrovane-cli follows too.
bool CMainFrmController::ShowStateKnown(const tagZELStatistic&) {
    if (!m_mainWnd) return false;
    m_stateKnown = true;
    SetActivity(display::Activity::Idle);
    PresentShownState();
    DownloadIfStartedAway();
    return true;
}

bool CMainFrmController::FinishPendingMove(const std::string& from, const std::string& to,
                                           const PendingMove& pending) {
    if (m_move) return false;
    StartMove(from, to, pending);
    return true;
}

void CMainFrmController::StartMove(const std::string& from, const std::string& to,
                                   const std::optional<PendingMove>& pending) {
    if (!ConfigRunning()) return;
    m_movePercent = 101;
    IGameMovePresenter& presenter = *this;
    m_move = std::make_unique<CGameMoveRun>(presenter, from, to, pending);
    SetActivity(display::Activity::Checking);
    PresentShownState();
    OnMoveProgress(MoveProgress{});
}

void CMainFrmController::OnMoveProgress(const MoveProgress& progress) {
    const unsigned percent =
        progress.bytesTotal ? static_cast<unsigned>(progress.bytesDone * 100 / progress.bytesTotal)
        : progress.filesTotal
            ? static_cast<unsigned>(progress.filesDone * 100 / progress.filesTotal)
            : 0;
    if (!m_mainWnd || percent == m_movePercent) return;
    m_movePercent = percent;
    m_mainWnd->SetControlText("verifydetail", platform::TrFormat(text::kMovingFormat, percent));
}

// Done: the folder in use is the new one (the configuration switched it and
// read it). Refused or failed: a box says why; nothing of the game is lost
// (a failed move goes on at the next start).
void CMainFrmController::OnMoveDone(const MoveResult& result) {
    // This call comes from the run itself: it ends after the call, not in it.
    m_finishedMove = std::move(m_move);
    SetActivity(display::Activity::Idle);
    if (result.outcome == MoveOutcome::Done) {
        m_session.SetFolder(result.plan.to);
        if (m_mainWnd) m_mainWnd->SetControlText("dir", display::EscapeControls(result.plan.to));
    }
    m_session.ReloadTasks();
    ShowTaskToolTip();
    PresentShownState();
    if (result.outcome == MoveOutcome::Refused) {
        MessageBoxModeless(MainGtkWindow(), display::MoveRefusalText(result),
                           platform::Tr(text::kPromptCaption));
    } else if (result.outcome == MoveOutcome::Failed) {
        MessageBoxModeless(MainGtkWindow(), display::MoveFailureText(result),
                           platform::Tr(text::kPromptCaption));
    }
    m_session.AfterMove();
}

// A copy found is checked with the checking layout and its percent, then the
// folder's state is shown.
bool CMainFrmController::CheckFoundCopy(std::vector<tagConfigTask> found) {
    if (m_check || m_move || m_exiting) return false;
    m_checkPercent = 101;
    m_checkOfCopyFound = true;
    IGameCheckPresenter& presenter = *this;
    m_check = std::make_unique<CGameCheckRun>(presenter, std::move(found),
                                              CGameCheckRun::Booking::FoundCopy);
    SetActivity(display::Activity::Checking);
    PresentShownState();
    OnCheckProgress(VerifyProgress{});
    return true;
}

void CMainFrmController::ShowFoundCopy(const display::FoundFilesOutcome& outcome,
                                       const std::string& said) {
    SetActivity(display::Activity::Idle);
    platform::OutputDebugString(said);
    m_session.ReloadTasks();
    ShowTaskToolTip();
    PresentShownState();
    // Damaged files of a copy found are said: the download that follows
    // fetches them. A whole copy is simply the folder's state.
    if (outcome.notGood > 0)
        MessageBoxModeless(MainGtkWindow(), said, platform::Tr(text::kCheckCaption));
}

void CMainFrmController::ShowTaskToolTip() {
    if (!m_mainWnd) return;
    std::string tip;
    for (const auto& line :
         display::TaskLines(m_session.Tasks(), m_session.Folder(), m_waitShown)) {
        if (!tip.empty()) tip += "\n";
        tip += display::EscapeControls(line);
    }
    m_mainWnd->SetProgressToolTip(tip, kTaskToolTipWidth);
}

void CMainFrmController::SetActivity(display::Activity activity) {
    if (activity == display::Activity::Running && m_activity != display::Activity::Running)
        m_wait.Start(NowMs());
    if (activity != display::Activity::Running) m_wait.Stop();
    m_activity = activity;
    ShowWaiting();
}

// While the server cannot be reached the speed area says so and the file's
// line says it waits; both go back to the figures with the next byte.
void CMainFrmController::ShowWaiting() {
    const std::int64_t now = NowMs();
    const bool waiting = m_wait.Waiting(now);
    if (waiting && m_mainWnd) m_mainWnd->SetControlText("speeddetail", m_wait.Text(now));
    if (waiting == m_waitShown) return;
    m_waitShown = waiting;
    ShowTaskToolTip();
}

void CMainFrmController::OnWaitTick() {
    const bool running = m_activity == display::Activity::Running;
    if (running || m_session.PausedForFolder()) m_session.PollFolder();
    if (running) ShowWaiting();
}

// The folder in use went away while the download ran: the error state with
// the sentence; back, the download goes on by itself.
void CMainFrmController::ShowFolderGone(const std::string& text, bool paused) {
    if (!paused) return;
    SetActivity(display::Activity::Failed);
    ShowError(text);
}

// A metered network holds the download with the sentence, as a folder gone
// does; no longer metered, it goes on by itself.
void CMainFrmController::ShowMetered(const std::string& text, bool held) {
    if (held) return ShowFolderGone(text, true);
    ShowFolderBack(text, true);
}

void CMainFrmController::ShowFolderBack(const std::string&, bool resumed) {
    if (!resumed) return;
    SetActivity(display::Activity::Running);
    m_shown = display::ShownState::Downloading;
    if (m_mainWnd) m_mainWnd->ApplyLayout(Layout::DownloadingContinue);
}

// The engine gave up on an attempt that the download controller retries.
void CMainFrmController::ShowRetriedFailure(const std::string&, bool waitsForServer) {
    if (!waitsForServer) return;
    m_wait.OnRetriedFailure(NowMs());
    ShowWaiting();
}

// The engine cannot reach the server and waits for it by itself: said at
// once, not only after the stall time. New bytes end the wait.
void CMainFrmController::ShowNetworkWait(bool waiting) {
    if (!waiting) return;
    m_wait.OnRetriedFailure(NowMs());
    ShowWaiting();
}

// UI events ------------------------------------------------------------------

void CMainFrmController::ShowMain(const std::string& token) { m_background.Bring(token); }

void CMainFrmController::OnShowMainWindow(platform::WPARAM, platform::LPARAM) {
    ShowMain();
    m_session.ReportAction(display::action::kShowMainWindow);
}

void CMainFrmController::OnSettingClick(platform::WPARAM, platform::LPARAM) {
    platform::OutputDebugString("CMainFrmController::OnMainFrameNotifySetting");
    m_session.ReportAction(display::action::kSettings);
}

void CMainFrmController::OnMinimizeClick(platform::WPARAM, platform::LPARAM) {
    platform::OutputDebugString("CMainFrmController::OnMainframeNotifyMinimize");
    if (m_mainWnd) m_mainWnd->PostMessage(skinlib::WM_SYSCOMMAND, skinlib::SC_MINIMIZE, 0);
    m_session.ReportAction(display::action::kMinimize);
}

// Before the end the program goes on in the tray; after it, close exits.
// Without a tray the exit dialog asks: the tray's quit is not there to end
// the program, and its "keep downloading" hides the window with a notification.
void CMainFrmController::OnCloseClick(platform::WPARAM, platform::LPARAM) {
    platform::OutputDebugString("CMainFrmController::OnMainframeNotifyClose");
    if (!m_downloadComplete) {
        if (TrayShown() || !m_mainWnd)
            PutInBackground();
        else
            m_mainWnd->AskToQuit();
        return;
    }
    m_session.ReportAction(display::action::kCloseWhenComplete);
    Exit();
}

void CMainFrmController::OnQueryEndSession(platform::WPARAM, platform::LPARAM) {
    platform::OutputDebugString("CMainFrmController::OnMainframeNotifyExit");
    Exit();
}

void CMainFrmController::OnLoginClick(platform::WPARAM, platform::LPARAM) {
    m_session.ReportAction(display::action::kLogin);
}

void CMainFrmController::OnLogoutClick(platform::WPARAM, platform::LPARAM) {
    m_session.Publish(MakeEvent<ev::kLogoutRequest>());
    m_session.ReportAction(display::action::kLogout);
}

void CMainFrmController::OnDownloadClick(platform::WPARAM, platform::LPARAM) {
    if (m_check) return;  // the check's layout shows no download button
    StartDownload(Layout::DownloadingFirst);
    m_session.ReportAction(display::action::kDownload);
}

// Without room for what the game still needs nothing starts: the error state
// says both sizes and offers "更改目录" and "重试".
bool CMainFrmController::RoomForDownload() {
    const auto noRoom = m_session.NoRoomNow();
    if (!noRoom) return true;
    SetActivity(display::Activity::Failed);
    ShowError(*noRoom);
    return false;
}

void CMainFrmController::StartDownload(Layout layout) {
    if (!RoomForDownload()) return;
    m_session.StartDownload();
    SetActivity(display::Activity::Running);
    m_shown = display::ShownState::Downloading;
    if (m_mainWnd) m_mainWnd->ApplyLayout(layout);
}

// The tray menu's "校验游戏文件" and the complete state's link: every file of
// the folder in use is checked (size, then MD5) on the checker's threads
// while the window shows its progress. Not while a file is being written.
void CMainFrmController::OnVerifyClick(platform::WPARAM, platform::LPARAM) {
    if (m_exiting) return;
    ShowMain();
    if (m_check) return;
    if (m_activity == display::Activity::Running || m_activity == display::Activity::Paused ||
        m_activity == display::Activity::Verifying) {
        MessageBoxModeless(MainGtkWindow(), platform::Tr(text::kCheckWhileDownloading),
                           platform::Tr(text::kCheckCaption));
        return;
    }
    if (!ConfigRunning() || !m_stateKnown) return;
    m_checkPercent = 101;
    IGameCheckPresenter& presenter = *this;
    m_check = std::make_unique<CGameCheckRun>(presenter);
    SetActivity(display::Activity::Checking);
    PresentShownState();
    OnCheckProgress(VerifyProgress{});
}

// Only a new percent touches the window: a label's text, no layout.
void CMainFrmController::OnCheckProgress(const VerifyProgress& progress) {
    const unsigned percent = progress.bytes_total ? display::VerifiedPercent(progress) : 0;
    if (!m_mainWnd || percent == m_checkPercent) return;
    m_checkPercent = percent;
    m_mainWnd->SetControlText("verifydetail", platform::TrFormat(text::kVerifyingFormat, percent));
}

// Damaged and missing files are booked waiting by now (reg.db never says
// complete for them); the box says how many will be downloaded again and
// starts the repair. Closed without an answer, they wait for "继续下载".
void CMainFrmController::OnCheckDone(const VerifyReport& report, const display::RepairPlan& plan) {
    m_check.reset();
    if (std::exchange(m_checkOfCopyFound, false)) {
        m_session.FoundCopyChecked(report);
        return;
    }
    SetActivity(display::Activity::Idle);
    m_session.ReloadTasks();
    ShowTaskToolTip();
    PresentShownState();
    const char* caption = platform::Tr(text::kCheckCaption);
    if (plan.urls.empty()) {
        MessageBoxModeless(MainGtkWindow(),
                           platform::TrFormat(text::kCheckAllGoodFormat, report.files.size()),
                           caption);
        return;
    }
    const std::string question = platform::TrFormat(text::kCheckRepairFormat, plan.urls.size());
    const std::string files = display::NotGoodFilesText(report);
    if (AskYesNo(MainGtkWindow(), question, caption, files) != Answer::Yes || m_exiting) return;
    if (m_shown == display::ShownState::Start || m_shown == display::ShownState::Continue)
        StartDownload(Layout::DownloadingFirst);
}

void CMainFrmController::OnPauseClick(platform::WPARAM, platform::LPARAM) {
    m_session.PauseDownload();
    SetActivity(display::Activity::Paused);
    m_shown = display::ShownState::Paused;
    if (m_mainWnd) m_mainWnd->ApplyLayout(Layout::Paused);
    m_session.ReportAction(display::action::kPause);
}

void CMainFrmController::OnContinueClick(platform::WPARAM, platform::LPARAM) {
    if (!RoomForDownload()) return;
    m_session.ContinueDownload();
    SetActivity(display::Activity::Running);
    m_shown = display::ShownState::Downloading;
    if (m_mainWnd) m_mainWnd->ApplyLayout(Layout::DownloadingContinue);
    m_session.ReportAction(display::action::kContinue);
}

// The configuration module starts only an installer whose bytes it verified
// right before the start, and says how it went (OnSetupLaunchResult).
void CMainFrmController::OnSetupClick(platform::WPARAM, platform::LPARAM) {
    m_session.LaunchInstaller(InstallerReason::OnDemand);
}

// An installer that did not start is said in a box, in the words
// ferrovane-cli uses; the window stays as it is.
void CMainFrmController::ShowInstallerAnswer(const std::string& why) {
    if (why.empty() || m_exiting) return;
    platform::OutputDebugString(why);
    MessageBoxModeless(MainGtkWindow(), why, platform::Tr(text::kPromptCaption));
}

// The window opens the folder itself (not the configuration module's
// worker): an opener that is missing or fails is then said in a box.
void CMainFrmController::OnOpenFolderClick(platform::WPARAM, platform::LPARAM) {
    if (!m_session.Folder().empty()) OpenWithDesktop(m_session.Folder());
}

void CMainFrmController::OnChangeDirClick(platform::WPARAM, platform::LPARAM) {
    const auto chosen = ChooseDownloadFolder(MainGtkWindow(), m_session.Folder());
    if (chosen && !OfferToMove(*chosen)) {
        m_session.SetFolder(*chosen);
        if (m_mainWnd) m_mainWnd->SetControlText("dir", display::EscapeControls(*chosen));
        m_folderChangeAsked = true;
        m_session.Publish(MakeEvent<ev::kChangeDownloadPath>(*chosen));
    }
    m_session.ReportAction(display::action::kChangeFolder);
}

// The game's files are in the folder in use and nothing writes them: the
// player chooses between moving the game there (nothing downloaded again)
// and starting over there. True when that is settled here (moved, or the
// box closed without an answer: the old folder stays).
bool CMainFrmController::OfferToMove(const std::string& chosen) {
    if (!ConfigRunning() || m_check || m_move || m_activity == display::Activity::Running ||
        m_activity == display::Activity::Verifying)
        return false;
    const std::string from = MoveFolderName(ConfigDownloadFolder());
    const std::string to = MoveFolderName(chosen);
    if (from == to) return false;
    const std::uint64_t bytes = GameBytesIn(ConfigFileList(), from);
    if (bytes == 0) return false;
    const Answer answer = AskYesNo(MainGtkWindow(), display::MoveQuestionText(bytes, from, to),
                                   platform::Tr(text::kPromptCaption));
    if (answer == Answer::No || m_exiting) return answer == Answer::No ? false : true;
    if (answer == Answer::Dismissed) return true;
    if (m_activity == display::Activity::Paused) {
        // The paused file's engine task is let go before its file moves.
        m_session.Publish(MakeEvent<ev::kDownloadPause>());
    }
    StartMove(from, to, std::nullopt);
    return true;
}

void CMainFrmController::OnGiftEnabled(platform::WPARAM, platform::LPARAM) {
    m_session.Publish(MakeEvent<ev::kRealtimeReportPolicyRequest>());
}

void CMainFrmController::OnTrayRightClick(platform::WPARAM, platform::LPARAM) {
    platform::OutputDebugString("CMainFrmController::OnNotifyIconRightClick");
    GdkRectangle icon{};
    const bool placed = m_trayIcon && m_trayIcon->Geometry(icon);
    if (m_mainWnd) m_mainWnd->PopupNotifyMenu(placed ? &icon : nullptr);
}

// The exit controller decides: at once when complete, else the exit dialog.
void CMainFrmController::OnMenuQuit(platform::WPARAM, platform::LPARAM) {
    platform::OutputDebugString("CMainFrmController::OnNotifyIconMenuQuit");
}

// The player chose to keep downloading in the background: the window goes
// to the tray, as a close before the end does.
void CMainFrmController::OnExitDialogResult(const PayloadPtr& payload) {
    if (!payload || payload->value1 == 0) return;
    PutInBackground();
}

// Hidden; without a tray host (GNOME, no watcher, no X tray) a notification
// offers the way back, as a second start does.
void CMainFrmController::PutInBackground() { m_background.PutAway(); }

void CMainFrmController::StartInBackground() {
    m_background.StartAway();
    m_downloadWhenKnown = true;
    if (m_stateKnown) DownloadIfStartedAway();
}

void CMainFrmController::DownloadIfStartedAway() {
    if (!std::exchange(m_downloadWhenKnown, false)) return;
    if (m_shown == display::ShownState::Start || m_shown == display::ShownState::Continue)
        StartDownload(Layout::DownloadingFirst);
}

bool CMainFrmController::TrayShown() const { return m_background.TrayShown(); }

}  // namespace Tarsk
