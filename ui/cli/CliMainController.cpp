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
#include "ui/common/SettingRules.h"
#include "ui/common/StaleTaskList.h"
#include "ui/common/UserActions.h"
#include "ui/common/VersionQuestion.h"

namespace ferrovane::cli {

CCliMainController::CCliMainController(CTerminalView& view, YesNoPrompt prompt)
    : m_view(view), m_prompt(std::move(prompt)) {
    m_session.SetOneErrand(true);  // a run is one errand: one installer start at most
}

CCliMainController::~CCliMainController() {
    StopRoomWatch();
    if (m_folderTick != 0) g_source_remove(m_folderTick);
    if (m_installerDeadline != 0) g_source_remove(m_installerDeadline);
}

// How long the exit waits to hear how the installer's start went: its check
// reads the whole installer, which on the slowest disk takes well under this.
constexpr unsigned kInstallerAnswerSeconds = 300;

// Engine failures in a row, with no byte in between, after which the terminal
// stops trying: every file has had its chance and the server stays away.
constexpr int kMaxFailuresInARow = 3;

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
    if (m_folderTick == 0) m_folderTick = g_timeout_add_seconds(1, OnFolderTick, this);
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
        if (m_roomWatch == 0)
            m_roomWatch = g_timeout_add_seconds(kRoomWatchSeconds, OnRoomWatch, this);
        return;
    }
    m_view.Error(platform::TrFormat("%s：%s", caption.c_str(), text.c_str()));
    Quit(kExitDownloadError);
}

void CCliMainController::ShowFileFailure(const std::string& text) { m_view.Error(text); }

gboolean CCliMainController::OnRoomWatch(gpointer self) {
    auto& controller = *static_cast<CCliMainController*>(self);
    return controller.m_session.PollRoom() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void CCliMainController::RoomBack() {
    m_roomWatch = 0;
    m_view.Line(platform::Tr("磁盘空间已足够"));
    Continue();
}

void CCliMainController::StopRoomWatch() {
    if (m_roomWatch != 0) g_source_remove(m_roomWatch);
    m_roomWatch = 0;
    m_session.StopWaitingForRoom();
}

gboolean CCliMainController::OnFolderTick(gpointer self) {
    auto& controller = *static_cast<CCliMainController*>(self);
    if (!controller.m_exiting) controller.m_session.PollFolder();
    return G_SOURCE_CONTINUE;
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

void CCliMainController::SayInstallerStarting(InstallerReason reason) {
    switch (reason) {
        case InstallerReason::Completed:
            m_view.Line(platform::Tr("正在启动安装程序"));
            return;
        case InstallerReason::Owed:
            m_view.Line(platform::Tr("正在启动安装程序（上次运行时还没有启动）"));
            return;
        case InstallerReason::OnDemand:
            m_view.Line(platform::Tr("所有文件都已完成：正在启动安装程序"));
            return;
    }
}

void CCliMainController::QuitAfterInstaller(int exitCode) {
    if (!m_session.InstallerLaunched() || m_session.InstallerAnswered() || m_exiting) {
        Quit(exitCode);
        return;
    }
    m_exitAfterInstaller = exitCode;
    if (m_installerDeadline == 0)
        m_installerDeadline = g_timeout_add_seconds(
            kInstallerAnswerSeconds, &CCliMainController::OnInstallerAnswerLate, this);
}

int CCliMainController::OnInstallerAnswerLate(void* self) {
    auto* controller = static_cast<CCliMainController*>(self);
    controller->m_installerDeadline = 0;
    if (const auto exitCode = std::exchange(controller->m_exitAfterInstaller, std::nullopt)) {
        controller->m_view.Error(platform::Tr("安装程序的检查没有按时结束"));
        controller->Quit(*exitCode);
    }
    return G_SOURCE_REMOVE;
}

// In setup mode the start is the whole errand: one that did not happen fails
// the run. After a download it is said, and the download's result stands.
void CCliMainController::ShowInstallerAnswer(const std::string& why) {
    if (!why.empty()) m_view.Error(why);
    const auto exitCode = std::exchange(m_exitAfterInstaller, std::nullopt);
    if (m_installerDeadline != 0) {
        g_source_remove(m_installerDeadline);
        m_installerDeadline = 0;
    }
    if (!exitCode) return;
    Quit(m_mode == Mode::Setup && !why.empty() ? kExitDownloadError : *exitCode);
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
    m_view.Line(platform::TrFormat("上次移动游戏没有完成：正在完成（%s → %s）",
                                   pending.from.c_str(), pending.to.c_str()));
    RunMove(from, to, pending);
    return true;
}

void CCliMainController::StartRequestedMove() {
    if (!ConfigRunning()) {
        GiveUp(platform::Tr("配置模块没有运行"), kExitSetupError);
        return;
    }
    const std::string from = ConfigDownloadFolder();
    const std::string to = MoveFolderName(m_moveTarget);
    m_view.Line(platform::TrFormat("正在把游戏从 %s 移到 %s", from.c_str(), to.c_str()));
    RunMove(from, to, std::nullopt);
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
    const bool finishing = m_finishedMove->Finishing();
    const MovePlan& plan = result.plan;
    switch (result.outcome) {
        case MoveOutcome::Done:
            m_view.Line(platform::TrFormat("游戏已移到 %s", plan.to.c_str()));
            if (finishing) {
                m_session.AfterMove();
            } else {
                Quit(kExitOk);
            }
            return;
        case MoveOutcome::Refused:
            if (plan.refusal == MoveRefusal::SameFolder && !finishing) {
                m_view.Line(display::MoveRefusalText(result));
                Quit(kExitOk);
                return;
            }
            m_view.Error(display::MoveRefusalText(result));
            GiveUp(platform::Tr("没有移动或删除任何文件"), kExitFolderError);
            return;
        case MoveOutcome::Failed:
            m_view.Error(display::MoveFailureText(result));
            GiveUp(platform::TrFormat("再次运行 ferrovane-cli move %s 会接着移动", plan.to.c_str()),
                   kExitFolderError);
            return;
        case MoveOutcome::Stopped:
            return;  // the quit that stopped it says the rest
    }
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

// Damaged files are booked waiting by now, whether or not a repair follows:
// reg.db must not say complete for them.
void CCliMainController::OnVerifyDone(const VerifyReport& report, const display::RepairPlan& plan) {
    if (m_exiting || report.stopped) return;
    CVerifyRun::ShowReport(report, m_view);
    const auto& [urls, installer] = plan;
    ConfigBookFoundFiles({}, [](std::size_t) {});  // this check confirmed what was found
    if (urls.empty()) {
        Quit(kExitOk);
        return;
    }
    if (!m_repair) {
        m_view.Line(
            platform::Tr("运行 ferrovane-cli verify --repair（或 ferrovane-cli）重新下载这些文件"));
        Quit(kExitDownloadError);
        return;
    }
    m_repairing = urls.size();
    m_complete = false;
    m_view.Line(platform::TrFormat("正在修复：重新下载 %zu 个文件", urls.size()) +
                (installer ? platform::Tr("（其中有安装程序）") : ""));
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
    tagRegSetting setting = ConfigUserSetting();
    // Said when it is on, and when this run switched it.
    if (m_backgroundMode || setting.background_mode)
        m_view.Line(COMMON::BackgroundModeLine(m_backgroundMode.value_or(setting.background_mode)));
    if (!m_storedLimit && !m_storedSchedule && !m_meteredAllowed && !m_backgroundMode) return;
    if (m_storedLimit) {
        setting.download_limit = *m_storedLimit != 0;
        setting.download_speed = static_cast<int>(*m_storedLimit);
    }
    if (m_storedSchedule) setting.speed_schedule = *m_storedSchedule;
    if (m_meteredAllowed) setting.metered_allowed = *m_meteredAllowed;
    if (m_backgroundMode) COMMON::SetBackgroundMode(setting, *m_backgroundMode);
    m_backgroundMode.reset();
    m_storedLimit.reset();
    m_storedSchedule.reset();
    m_meteredAllowed.reset();
    m_session.Publish(MakeEvent<ev::kSettingSaved>(setting));
}

// Every limit the download module applies, with where it comes from; shown
// when it changes. A limit of 0 (the accelerated line closing) changes nothing.
void CCliMainController::OnDownloadSetSpeed(const PayloadPtr& payload) {
    const auto* limit = EventValue<ev::kDownloadSetSpeed>(payload);
    if (!limit || *limit == 0) return;
    if (m_speedLimit != 0 && *limit != m_speedLimit) {
        // This run's own limit (--limit unlimited) stays in force.
        m_session.Publish(MakeEvent<ev::kDownloadSetSpeed>(platform::DWORD{m_speedLimit}));
        return;
    }
    std::string line;
    if (*limit == kUnlimitedSpeed) {
        line = platform::Tr("限速：无（本次运行）");
    } else {
        // The source is one of the report module's names (kLimitSource...).
        const std::string source =
            payload->text.empty()
                ? std::string(platform::Tr("本次运行"))
                : display::LimitSourceText(payload->text, ConfigUserSetting().speed_schedule,
                                           LocalSecondOfDay(std::time(nullptr)));
        line = platform::TrFormat("限速：%u KB/s（%s）", static_cast<unsigned>(*limit),
                                  source.c_str());
    }
    if (line == m_limitShown) return;
    m_limitShown = line;
    m_view.Line(line);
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
    if (task->file_name != m_currentFile) m_bestProgress = 0;
    m_currentFile = task->file_name;
    if (!m_failedFile.empty()) {
        const char* name = task->file_name.c_str();
        m_view.Line(task->file_name == m_failedFile ? platform::TrFormat("重试 %s", name)
                                                    : platform::TrFormat("尝试 %s", name));
        m_failedFile.clear();
    }
    if (m_downloadWindow && m_downloadWindow->TaskHandle() == 0) {
        // Not started in a folder that went away: it starts when the folder is back.
        if (m_session.PollFolder()) return;
        // The controller waits for another task that will never come.
        GiveUp(
            platform::TrFormat("无法开始下载 %s（%s）", task->file_name.c_str(), task->url.c_str()),
            kExitDownloadError);
        return;
    }
    if (m_speedLimit != 0) {
        m_session.Publish(MakeEvent<ev::kDownloadSetSpeed>(platform::DWORD{m_speedLimit}));
    }
}

// While the link is down the engine waits and retries by itself: said once
// when it starts waiting and once when data flows again, never a failure.
void CCliMainController::ShowNetworkWait(bool waiting) {
    m_view.Line(waiting ? platform::TrFormat("等待网络：服务器可以连接后，%s 会自动继续下载",
                                             m_currentFile.c_str())
                        : platform::TrFormat("网络已恢复：正在下载 %s", m_currentFile.c_str()));
}
// Only bytes beyond the best the file ever reached end a run of failures: a
// server that sends the same short body each time must not be retried for ever.
void CCliMainController::OnDownloadProgressTick(platform::WPARAM progress, platform::LPARAM) {
    if (progress <= m_bestProgress) return;
    m_bestProgress = progress;
    m_failuresInARow = 0;
}

void CCliMainController::ShowUrlMissing() {
    m_view.Line(
        platform::TrFormat("服务器上没有 %s：已记下，继续下载其余文件", m_currentFile.c_str()));
}

void CCliMainController::CountFailure(const std::string& error) {
    if (++m_failuresInARow < kMaxFailuresInARow) {
        // Which file comes next is the download module's choice (a partly
        // done file goes first, so usually the same one): said when it comes.
        m_view.Line(platform::TrFormat("%s 下载失败（%s）", m_currentFile.c_str(), error.c_str()));
        m_failedFile = m_currentFile;
        return;
    }
    GiveUp(platform::TrFormat(
               "下载一再失败（%s，%s，连续 %d 次）：请检查服务器地址和网络连接，然后再试",
               error.c_str(), m_currentFile.c_str(), m_failuresInARow),
           kExitDownloadError);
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
