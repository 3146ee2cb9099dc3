#include "ui/cli/CliMainController.h"

#include <glib.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "download/DownloadTexts.h"
#include "download/Xendl.h"
#include "model/ConfigCommon.h"
#include "model/EventPayloads.h"
#include "model/RegCommon.h"
#include "model/RegSetting.h"
#include "model/ZELStatistic.h"
#include "net/SpeedSchedule.h"
#include "nimbradl/NimbraEngine.h"
#include "platform/DebugOutput.h"
#include "platform/Translation.h"
#include "ui/common/ConfigState.h"
#include "ui/common/DisplayText.h"
#include "ui/common/FoundFiles.h"
#include "ui/common/MoveTexts.h"
#include "ui/common/RepairPlan.h"
#include "ui/common/RoomCheck.h"
#include "ui/common/StaleTaskList.h"
#include "ui/common/UserActions.h"
#include "ui/common/VersionQuestion.h"

namespace ferrovane::cli {

CCliMainController::CCliMainController(CTerminalView& view, YesNoPrompt prompt)
    : m_view(view), m_prompt(std::move(prompt)) {
    m_session.SetOneErrand(true);  // a run is one errand: one installer start at most
}

CCliMainController::~CCliMainController() { StopRoomWatch(); }

void CCliMainController::Init(IEventSource* eventSource, COMMON::CDownloadWnd* downloadWindow) {
    m_downloadWindow = downloadWindow;
    using C = CCliMainController;
    eventSource->RegisterUIHandler(ui::kDownloadProgressTick, this, &C::OnDownloadProgressTick);
    m_session.Init(*eventSource);
    eventSource->RegisterModuleHandler(ev::kDownloadNewTask, this, &C::OnDownloadNewTask);
    eventSource->RegisterModuleHandler(ev::kAppExitNotify, this, &C::OnAppExitNotify);
    eventSource->RegisterModuleHandler(ev::kDownloadSetSpeed, this, &C::OnDownloadSetSpeed);
    eventSource->RegisterModuleHandler(ev::kBulletinResponse, this, &C::OnBulletin);
}

void CCliMainController::GiveUp(const std::string& message, int exitCode) {
    m_view.Error(message);
    Quit(exitCode);
}

bool CCliMainController::EngineReady() {
    if (!m_downloadWindow) return true;
    auto* engine = dynamic_cast<NimbraDownload::Xendl*>(m_downloadWindow->Engine());
    if (engine && engine->IsLoaded()) return true;
    // The loader's own words (dlerror) are for the debug output.
    platform::OutputDebugString("engine load error: " +
                                (engine ? engine->LoadError() : std::string("not initialised")));
    GiveUp(platform::TrFormat("无法加载下载引擎 %s",
                              NimbraDownload::DefaultEngineLibraryPath().string().c_str()),
           kExitSetupError);
    return false;
}

// Without room for what the game still needs nothing is fetched: both sizes
// and the ways out, and the folder's exit status.
bool CCliMainController::RoomForDownload() {
    const auto noRoom = m_session.NoRoomNow();
    if (!noRoom) return true;
    m_view.Error(*noRoom);
    GiveUp(platform::Tr(
               "请释放一些空间后再运行，或者用 ferrovane-cli move 文件夹 把游戏移到空间足够的磁盘"),
           kExitFolderError);
    return false;
}

void CCliMainController::StartDownload() {
    if (m_started) return;
    if (!EngineReady() || !RoomForDownload()) return;
    m_started = true;
    if (!m_folderTick.Running()) {
        m_folderTick.Start(1, [this] {
            if (!m_exiting) m_session.PollFolder();
            return true;
        });
    }
    m_view.Line(platform::TrFormat("正在下载到 %s", m_session.Folder().c_str()));
    m_session.StartDownload();
    m_session.ReportAction(display::action::kDownload);
}

void CCliMainController::Pause() {
    if (!m_started || m_paused || m_complete) return;
    m_paused = true;
    m_session.PauseDownload();
    m_session.ReportAction(display::action::kPause);
    m_view.Line(platform::Tr("已暂停：按 c 继续"));
}

void CCliMainController::Continue() {
    if (!m_paused) return;
    if (m_session.PollFolder()) {
        m_view.Line(m_session.FolderGoneText());
        return;
    }
    if (!m_paused) return;  // the folder came back just now and the download goes on
    if (m_session.WaitingForRoom()) {
        // A continue without room would only meet the full disk again.
        if (const auto noRoom = m_session.NoRoomNow()) {
            m_view.Line(*noRoom);
            return;
        }
        StopRoomWatch();
    }
    m_paused = false;
    m_session.ContinueDownload();
    m_session.ReportAction(display::action::kContinue);
    m_view.Line(platform::Tr("正在继续下载"));
}

void CCliMainController::ShowFiles() {
    m_view.Files(display::TaskLines(m_session.Tasks(), m_session.Folder()));
}

void CCliMainController::Quit(int exitCode) {
    if (m_exiting) return;
    m_exiting = true;
    m_verify.reset();  // an unfinished check books nothing
    m_move.reset();    // an unfinished move goes on with the same command
    // Sharing ends when it is stopped: that is its orderly end.
    if (std::exchange(m_share, nullptr) && exitCode == kExitInterrupted) exitCode = kExitOk;
    m_exitCode = exitCode;
    m_session.AnnounceExit();
}

// The design's message and caption, in the run's language. A full disk
// waits for room instead: the partial file and every booking stay.
void CCliMainController::ShowMessage(const std::string& text, const std::string& caption) {
    if (!m_exiting) {
        m_session.OnDownloadStopped(text, caption);
        return;
    }
    ShowStopped(platform::Tr(text.c_str()), platform::Tr(caption.c_str()), false);
}

void CCliMainController::ShowStopped(const std::string& text, const std::string& caption,
                                     bool waitsForRoom) {
    if (waitsForRoom) {
        m_view.Error(text);
        m_paused = true;
        m_view.Line(platform::Tr("已暂停：有足够的空间后自动继续（或按 c 继续）"));
        if (!m_roomWatch.Running())
            m_roomWatch.Start(kRoomWatchSeconds, [this] { return !m_session.PollRoom(); });
        return;
    }
    m_view.Error(platform::TrFormat("%s：%s", caption.c_str(), text.c_str()));
    Quit(kExitDownloadError);
}

void CCliMainController::ShowFileFailure(const std::string& text) { m_view.Error(text); }

void CCliMainController::ShowHelperLeft(const std::string& text) { m_view.Line(text); }

void CCliMainController::RoomBack() {
    m_view.Line(platform::Tr("磁盘空间已足够"));
    Continue();
}

void CCliMainController::StopRoomWatch() {
    m_roomWatch.Stop();
    m_session.StopWaitingForRoom();
}

void CCliMainController::ShowFolderGone(const std::string& text, bool paused) {
    m_view.Line(text);
    if (paused) m_paused = true;
}

void CCliMainController::ShowFolderBack(const std::string& text, bool resumed) {
    m_view.Line(text);
    if (resumed) m_paused = false;
}

void CCliMainController::ShowMetered(const std::string& text, bool held) {
    m_view.Line(text);
    m_paused = held;
}

void CCliMainController::QuitAfterInstaller(int exitCode) {
    m_installerWait.QuitAfter(
        exitCode, m_session.InstallerLaunched() && !m_session.InstallerAnswered() && !m_exiting);
}

void CCliMainController::ShowLoadWarnings() {
    if (m_warningsShown) return;
    m_warningsShown = true;
    const auto warnings = ConfigLoadWarnings();
    m_loadWarningCount = warnings.size();
    for (const auto& warning : warnings) m_view.Warning(warning);
}

bool CCliMainController::ShowStateKnown(const tagZELStatistic& statistic) {
    if (m_exiting) return false;
    ShowLoadWarnings();  // also when the configuration never loaded whole
    if (statistic.total_size > 0) return true;
    GiveUp(m_loadWarningCount > 0
               ? platform::Tr("游戏配置（Database/"
                              "conf.db）无法使用（见上文）；发行商的安装包带有完整的配置")
               : platform::Tr("游戏配置（Database/conf.db）中没有要下载的文件"),
           kExitSetupError);
    return false;
}

// A copy found in the folder is checked once, before anything else (a check
// of every file confirms it as well).
bool CCliMainController::CheckFoundCopy(std::vector<tagConfigTask> found) {
    if (m_mode == Mode::Verify || std::exchange(m_foundChecked, true)) return false;
    m_verify = std::make_unique<CVerifyRun>(
        m_view, std::move(found), [this](const VerifyReport& report, const display::RepairPlan&) {
            if (!m_exiting && !report.stopped) m_session.FoundCopyChecked(report);
        });
    return true;
}

void CCliMainController::ShowFoundCopy(const display::FoundFilesOutcome&, const std::string& text) {
    m_view.Line(text);
}

// What the mode does once the folder's state is known.
void CCliMainController::StartStepsDone() {
    if (m_exiting) return;
    // The folder in use decides, by the rule the window follows too.
    const auto shown = ShownStateNow(display::Activity::Idle);
    m_complete = shown == display::ShownState::Complete;
    const tagZELStatistic statistic = ConfigStatistic();
    switch (m_mode) {
        case Mode::Setup:
            RunSetupOnDemand(statistic, m_complete);
            return;
        case Mode::Verify:
            StartVerify();
            return;
        case Mode::Move:
            StartRequestedMove();
            return;
        case Mode::Share:
            StartSharing();
            return;
        case Mode::Download:
            break;
    }
    if (!m_complete) {
        if (shown == display::ShownState::Continue)
            m_view.Line(platform::Tr("下载已部分完成：继续下载"));
        StartDownload();
        return;
    }
    OnCompleteAtStart(statistic);
}

bool CCliMainController::FinishPendingMove(const std::string& from, const std::string& to,
                                           const PendingMove& pending) {
    RunMove(from, to, pending);
    return true;
}

void CCliMainController::StartRequestedMove() {
    if (!ConfigRunning()) {
        GiveUp(platform::Tr("配置模块没有运行"), kExitSetupError);
        return;
    }
    RunMove(ConfigDownloadFolder(), MoveFolderName(m_moveTarget), std::nullopt);
}

// A pending move is one an earlier run left: the start's steps wait for it.
void CCliMainController::RunMove(const std::string& from, const std::string& to,
                                 const std::optional<PendingMove>& pending) {
    m_move = std::make_unique<CMoveRun>(m_view, from, to, pending,
                                        [this](const MoveResult& result) { OnMoveDone(result); });
}

void CCliMainController::OnMoveDone(const MoveResult& result) {
    // This call comes from the run itself: it ends after the call, not in it.
    m_finishedMove = std::move(m_move);
    if (m_exiting) return;
    const MoveEnd end = m_finishedMove->Conclude(result);
    if (end.next == MoveEnd::Next::GoOn) m_session.AfterMove();
    if (end.next == MoveEnd::Next::Quit) Quit(end.exitCode);
}

void CCliMainController::OnCompleteAtStart(const tagZELStatistic& statistic) {
    const auto summary = display::CompletionSummary(statistic);
    m_view.Line(platform::Tr("所有文件都已下载完成"));
    m_view.Complete(summary.averageSpeed, summary.sizeAndDuration);
    if (!m_view.Interactive()) ShowFiles();
    m_session.InstallerOwed(true);
    QuitAfterInstaller(kExitOk);
}

void CCliMainController::RunSetupOnDemand(const tagZELStatistic& statistic, bool complete) {
    if (!complete) {
        GiveUp(platform::TrFormat(
                   "还有文件没有下载（已完成 %s，共 %s）：先运行 ferrovane-cli 下载，然后再试",
                   display::SizeText(statistic.complete_size).c_str(),
                   display::SizeText(statistic.total_size).c_str()),
               kExitDownloadError);
        return;
    }
    m_session.LaunchInstaller(InstallerReason::OnDemand);
    QuitAfterInstaller(kExitOk);
}

void CCliMainController::StartSharing() {
    m_share = std::make_unique<CShareRun>(m_view);
    if (!m_share->Started()) Quit(kExitDownloadError);
}

void CCliMainController::StartVerify() {
    if (!ConfigRunning()) {
        GiveUp(platform::Tr("配置模块没有运行"), kExitSetupError);
        return;
    }
    m_verify = std::make_unique<CVerifyRun>(
        m_view, [this](const VerifyReport& report, const display::RepairPlan& plan) {
            OnVerifyDone(report, plan);
        });
}

void CCliMainController::OnVerifyDone(const VerifyReport& report, const display::RepairPlan& plan) {
    if (m_exiting || report.stopped) return;
    const VerifyEnd end = CVerifyRun::Conclude(report, plan, m_repair, m_view);
    if (end.repairing == 0) {
        Quit(end.exitCode);
        return;
    }
    m_repairing = end.repairing;
    m_complete = false;
    StartDownload();
}

void CCliMainController::ShowSignedIn(const std::string& who) {
    m_signedIn = who.empty() ? "" : "[" + who + "]  ";
    m_view.Line(who.empty() ? std::string(platform::Tr("已注销"))
                            : platform::TrFormat("已登录：%s", who.c_str()));
}

void CCliMainController::ShowProgress(const tagZELStatistic& statistic) {
    if (m_paused || m_complete) return;
    if (m_mode == Mode::Verify && m_repairing == 0) return;
    const auto split = m_speed.Next(statistic.speed);
    m_view.Progress(statistic, m_signedIn + display::SpeedText(split));
}

void CCliMainController::ShowFilesNotDownloaded(std::size_t count,
                                                const std::vector<tagRegTask>& tasks) {
    m_complete = true;
    m_view.Files(display::TaskLines(tasks, m_session.Folder()));
    const long files = static_cast<long>(count);
    GiveUp(m_mode == Mode::Verify
               ? platform::TrFormat("修复结束：%ld 个文件无法下载（见上面的文件状态）", files)
               : platform::TrFormat("下载结束：%ld 个文件无法下载（见上面的文件状态）", files),
           kExitDownloadError);
}

void CCliMainController::ShowComplete(const tagZELStatistic& statistic, bool repair) {
    m_complete = true;
    if (repair) {
        m_view.Line(platform::TrFormat("修复完成：%zu 个文件已重新下载并校验", m_repairing));
        return;
    }
    const auto summary = display::CompletionSummary(statistic);
    m_view.Line(platform::Tr("全部下载完成"));
    m_view.Complete(summary.averageSpeed, summary.sizeAndDuration);
    if (const std::uint64_t fromLan = m_bytesFromLan ? m_bytesFromLan() : 0; fromLan > 0)
        m_view.Line(FromLanText(fromLan));
    // The list of the last booking: the download module reports it before it
    // finds no task left, which is what brought this event.
    if (!m_view.Interactive()) ShowFiles();
}

void CCliMainController::ShowFolder(const std::string& folder, bool invalid) {
    if (!invalid) return;
    m_view.Error(platform::TrFormat("%s（%s）", platform::Tr(kFolderInvalid), folder.c_str()));
    Quit(kExitFolderError);
}

std::optional<bool> CCliMainController::AskVersionQuestion(const std::string& question,
                                                           const std::string& detail) {
    if (!detail.empty()) m_view.Line(detail);
    return m_prompt(question, true);
}

void CCliMainController::SayNewVersionChosen() {
    m_view.Line(platform::Tr(text::kNewVersionChosen));
}

void CCliMainController::ShowConfigLoaded(const std::string& versionLabel) {
    m_view.Line(platform::TrFormat("版本 %s", versionLabel.c_str()));
    ShowLoadWarnings();
    m_runSettings.SaveKept();
}

void CCliMainController::OnBulletin(const PayloadPtr& payload) {
    if (!payload->text.empty()) m_view.Line(platform::TrFormat("公告：%s", payload->text.c_str()));
}

void CCliMainController::ShowFileDone(const std::string& fileName) {
    m_view.Line(platform::TrFormat("已完成：%s", fileName.c_str()));
}

// Each new task starts at the program's default limit; the player's own limit
// follows right behind it (the controller runs its handler first).
void CCliMainController::OnDownloadNewTask(const PayloadPtr& payload) {
    const auto* task = EventValue<ev::kDownloadNewTask>(payload);
    if (!task) return;
    m_failures.NewTask(task->file_name);
    if (m_downloadWindow && m_downloadWindow->TaskHandle() == 0 && !m_downloadWindow->TaskHeld()) {
        // Not started in a folder that went away: it starts when the folder is back.
        if (m_session.PollFolder()) return;
        // The controller waits for another task that will never come.
        GiveUp(
            platform::TrFormat("无法开始下载 %s（%s）", task->file_name.c_str(), task->url.c_str()),
            kExitDownloadError);
        return;
    }
    m_runSettings.ApplyToNewTask();
}

// While the link is down the engine waits and retries by itself: said once
// when it starts waiting and once when data flows again, never a failure.
void CCliMainController::ShowNetworkWait(bool waiting) {
    m_view.Line(
        waiting ? platform::TrFormat("等待网络：服务器可以连接后，%s 会自动继续下载",
                                     m_failures.CurrentFile().c_str())
                : platform::TrFormat("网络已恢复：正在下载 %s", m_failures.CurrentFile().c_str()));
}
void CCliMainController::OnDownloadProgressTick(platform::WPARAM progress, platform::LPARAM) {
    m_failures.Progress(progress);
}

void CCliMainController::ShowUrlMissing() {
    m_view.Line(platform::TrFormat("服务器上没有 %s：已记下，继续下载其余文件",
                                   m_failures.CurrentFile().c_str()));
}

void CCliMainController::ShowActivated(const std::string&) {
    m_view.Line(platform::Tr("Ferrovane 又启动了一次并要求显示这个窗口；下载在这里继续"));
}

void CCliMainController::OnAppExitNotify(const PayloadPtr&) {
    if (m_exiting) return;
    m_exiting = true;
    m_session.SetExiting();
    ShowLoadWarnings();  // why the configuration module stopped this run, if it said so
    if (ConfigLockFolderRefused()) {
        m_exitCode = kExitSetupError;
        m_view.Error(platform::Tr("Ferrovane 无法启动：它的锁文件夹不是私有的（见上文）"));
        return;
    }
    // Not ours: another instance already runs this game's download.
    m_view.Line(platform::Tr("Ferrovane 已经在另一个窗口中下载这个游戏；已请它显示到前面"));
}

}  // namespace ferrovane::cli
