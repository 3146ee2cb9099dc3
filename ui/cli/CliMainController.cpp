#include "ui/cli/CliMainController.h"

#include <glib.h>

#include <algorithm>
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

namespace {

void PublishToModules(const PayloadPtr& payload) { CEventHub::Instance().Publish(payload); }

}  // namespace

std::string MoveProgressLine(const MoveProgress& progress) {
    if (progress.bytesTotal == 0) {
        return platform::TrFormat("正在移动 %llu/%llu 个文件",
                                  static_cast<unsigned long long>(progress.filesDone),
                                  static_cast<unsigned long long>(progress.filesTotal));
    }
    const double fraction = double(progress.bytesDone) / double(progress.bytesTotal);
    const double bytesPerSecond = progress.seconds > 0 ? progress.bytesDone / progress.seconds : 0;
    const double left = progress.bytesTotal > progress.bytesDone
                            ? double(progress.bytesTotal - progress.bytesDone)
                            : 0;
    return platform::TrFormat(
        "正在移动 %s %s/%s  %s/s  剩余 %s", CTerminalView::Bar(fraction, 20).c_str(),
        display::SizeText(double(progress.bytesDone)).c_str(),
        display::SizeText(double(progress.bytesTotal)).c_str(),
        display::SizeText(bytesPerSecond).c_str(),
        display::RemainingTimeText(left, static_cast<std::uint32_t>(bytesPerSecond / 1024))
            .c_str());
}

CCliMainController::CCliMainController(CTerminalView& view, YesNoPrompt prompt)
    : m_view(view), m_prompt(std::move(prompt)) {}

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
    eventSource->RegisterUIHandler(ui::kDownloadFail, this, &C::OnDownloadFail);
    eventSource->RegisterUIHandler(ui::kDownloadTaskError, this, &C::OnDownloadTaskError);
    eventSource->RegisterUIHandler(ui::kDownloadProgressTick, this, &C::OnDownloadProgressTick);
    eventSource->RegisterModuleHandler(ev::kDownloadStateInit, this, &C::OnDownloadStateInit);
    eventSource->RegisterModuleHandler(ev::kStatisticLoaded, this, &C::OnStatisticLoaded);
    eventSource->RegisterModuleHandler(ev::kTaskStatisticUpdate, this, &C::OnTaskStatisticUpdate);
    eventSource->RegisterModuleHandler(ev::kTaskListUpdate, this, &C::OnTaskListUpdate);
    eventSource->RegisterModuleHandler(ev::kDownloadPathChanged, this, &C::OnDownloadPathChanged);
    eventSource->RegisterModuleHandler(ev::kRegCommonSettingUpdate, this,
                                       &C::OnRegCommonSettingUpdate);
    eventSource->RegisterModuleHandler(ev::kLatestVersionInfo, this, &C::OnLatestVersionInfo);
    eventSource->RegisterModuleHandler(ev::kConfigLoaded, this, &C::OnConfigLoaded);
    eventSource->RegisterModuleHandler(ev::kDownloadVerifyProgress, this,
                                       &C::OnDownloadVerifyProgress);
    eventSource->RegisterModuleHandler(ev::kDownloadTaskSuccess, this, &C::OnDownloadTaskSuccess);
    eventSource->RegisterModuleHandler(ev::kDownloadNewTask, this, &C::OnDownloadNewTask);
    eventSource->RegisterModuleHandler(ev::kActivateInstance, this, &C::OnActivateInstance);
    eventSource->RegisterModuleHandler(ev::kAppExitNotify, this, &C::OnAppExitNotify);
    eventSource->RegisterModuleHandler(ev::kDownloadSetSpeed, this, &C::OnDownloadSetSpeed);
    eventSource->RegisterModuleHandler(ev::kBulletinResponse, this, &C::OnBulletin);
    eventSource->RegisterModuleHandler(ev::kDownloadWaiting, this, &C::OnDownloadWaiting);
    eventSource->RegisterModuleHandler(ev::kSetupLaunchResult, this, &C::OnSetupLaunchResult);
}

void CCliMainController::ReportAction(const char* code) {
    auto report = MakeEvent<ev::kUserActionReport>();
    report->text = code;
    PublishToModules(report);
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
    const RoomCheck room = display::RoomNow();
    if (room.Enough()) return true;
    m_view.Error(display::NoRoomText(room, m_folder));
    GiveUp(platform::Tr(
               "请释放一些空间后再运行，或者用 ferrovane-cli move 文件夹 把游戏移到空间足够的磁盘"),
           kExitFolderError);
    return false;
}

void CCliMainController::StartDownload() {
    if (m_started) return;
    if (!EngineReady() || !RoomForDownload()) return;
    m_started = true;
    m_folderWatch.Watch(m_folder);
    if (m_folderTick == 0) m_folderTick = g_timeout_add_seconds(1, OnFolderTick, this);
    m_view.Line(platform::TrFormat("正在下载到 %s", m_folder.c_str()));
    PublishToModules(MakeEvent<ev::kDownloadStart>());
    ReportAction(display::action::kDownload);
}

void CCliMainController::Pause() {
    if (!m_started || m_paused || m_complete) return;
    m_paused = true;
    PublishToModules(MakeEvent<ev::kDownloadPause>());
    ReportAction(display::action::kPause);
    m_view.Line(platform::Tr("已暂停：按 c 继续"));
}

void CCliMainController::Continue() {
    if (!m_paused) return;
    if (FolderGoneNow()) {
        m_view.Line(m_folderWatch.GoneText());
        return;
    }
    if (!m_paused) return;  // the folder came back just now and the download goes on
    if (m_waitingForRoom) {
        // A continue without room would only meet the full disk again.
        const RoomCheck room = display::RoomNow();
        if (!room.Enough()) {
            m_view.Line(display::NoRoomText(room, m_folder));
            return;
        }
        StopRoomWatch();
    }
    m_paused = false;
    PublishToModules(MakeEvent<ev::kDownloadContinue>());
    ReportAction(display::action::kContinue);
    m_view.Line(platform::Tr("正在继续下载"));
}

void CCliMainController::ShowFiles() { m_view.Files(display::TaskLines(m_tasks, m_folder)); }

void CCliMainController::Quit(int exitCode) {
    if (m_exiting) return;
    m_exiting = true;
    m_verify.reset();  // an unfinished check books nothing
    m_move.reset();    // an unfinished move goes on with the same command
    m_exitCode = exitCode;
    auto exit = MakeEvent<ev::kAppExitNotify>();
    PublishToModules(exit);
    CEventHub::Instance().PostToUI(exit);
}

// The design's message and caption, in the run's language. A full disk
// waits for room instead: the partial file and every booking stay.
void CCliMainController::ShowMessage(const std::string& text, const std::string& caption) {
    if (!m_exiting && FolderGoneNow()) return;  // a read/write error of a folder gone
    if (display::IsDiskFullStop(text) && !m_exiting) {
        WaitForRoom();
        return;
    }
    m_view.Error(
        platform::TrFormat("%s：%s", platform::Tr(caption.c_str()), platform::Tr(text.c_str())));
    Quit(kExitDownloadError);
}

void CCliMainController::ShowFileFailure(const std::string& text) { m_view.Error(text); }

void CCliMainController::WaitForRoom() {
    m_view.Error(display::NoRoomText(display::RoomNow(), m_folder));
    m_paused = true;
    m_view.Line(platform::Tr("已暂停：有足够的空间后自动继续（或按 c 继续）"));
    if (m_roomWatch == 0) m_roomWatch = g_timeout_add_seconds(kRoomWatchSeconds, OnRoomWatch, this);
    m_waitingForRoom = true;
}

gboolean CCliMainController::OnRoomWatch(gpointer self) {
    auto& controller = *static_cast<CCliMainController*>(self);
    if (controller.m_exiting || !display::RoomNow().Enough()) return G_SOURCE_CONTINUE;
    controller.m_roomWatch = 0;
    controller.m_view.Line(platform::Tr("磁盘空间已足够"));
    controller.m_waitingForRoom = false;
    controller.Continue();
    return G_SOURCE_REMOVE;
}

void CCliMainController::StopRoomWatch() {
    if (m_roomWatch != 0) g_source_remove(m_roomWatch);
    m_roomWatch = 0;
    m_waitingForRoom = false;
}

gboolean CCliMainController::OnFolderTick(gpointer self) {
    auto& controller = *static_cast<CCliMainController*>(self);
    if (!controller.m_exiting) controller.FolderGoneNow();
    return G_SOURCE_CONTINUE;
}

// Polls the folder and acts on a change; true while it is gone.
bool CCliMainController::FolderGoneNow() {
    switch (m_folderWatch.Poll()) {
        case display::CFolderWatch::Change::Gone:
            FolderGone();
            break;
        case display::CFolderWatch::Change::Back:
            FolderBack();
            break;
        case display::CFolderWatch::Change::Same:
            break;
    }
    return m_folderWatch.Gone();
}

void CCliMainController::FolderGone() {
    m_view.Line(m_folderWatch.GoneText());
    if (m_paused || m_complete) return;
    m_paused = true;
    m_pausedForFolder = true;
    PublishToModules(MakeEvent<ev::kDownloadPause>());
}

void CCliMainController::FolderBack() {
    m_view.Line(display::CFolderWatch::BackText());
    if (!m_pausedForFolder) return;
    m_pausedForFolder = false;
    m_paused = false;
    PublishToModules(MakeEvent<ev::kDownloadContinue>());
}

void CCliMainController::LaunchInstaller(const std::string& why) {
    if (m_setupLaunched) return;
    m_setupLaunched = true;
    m_view.Line(why);
    PublishToModules(MakeEvent<ev::kLaunchSetup>());
}

void CCliMainController::QuitAfterInstaller(int exitCode) {
    if (!m_setupLaunched || m_installerAnswered || m_exiting) {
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
void CCliMainController::OnSetupLaunchResult(const PayloadPtr& payload) {
    m_installerAnswered = true;
    const auto result = static_cast<InstallerStartResult>(payload->code);
    const std::string why =
        display::InstallerNotStartedText(result, payload->text, payload->value1);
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

void CCliMainController::OnDownloadStateInit(const PayloadPtr& payload) {
    const auto* statistic = EventValue<ev::kDownloadStateInit>(payload);
    if (!statistic || m_exiting) return;
    ShowLoadWarnings();  // also when the configuration never loaded whole
    if (statistic->total_size <= 0) {
        GiveUp(m_loadWarningCount > 0
                   ? platform::Tr("游戏配置（Database/"
                                  "conf.db）无法使用（见上文）；发行商的安装包带有完整的配置")
                   : platform::Tr("游戏配置（Database/conf.db）中没有要下载的文件"),
               kExitSetupError);
        return;
    }
    if (FinishPendingMove()) return;
    ProceedWithMode();
}

void CCliMainController::ProceedWithMode() {
    if (m_exiting) return;
    // A copy found in the folder is checked before anything else (a check of
    // every file confirms it as well).
    if (m_mode != Mode::Verify && !m_foundChecked) {
        m_foundChecked = true;
        if (auto found = display::FoundFilesToCheck(); !found.empty()) {
            m_verify = std::make_unique<CVerifyRun>(
                m_view, std::move(found),
                [this](const VerifyReport& report, const display::RepairPlan&) {
                    OnFoundFilesChecked(report);
                });
            return;
        }
    }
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

// Booked by now: the damaged files of the copy wait for their download.
void CCliMainController::OnFoundFilesChecked(const VerifyReport& report) {
    if (m_exiting || report.stopped) return;
    m_view.Line(display::FoundFilesText(display::FoundFilesOutcomeOf(report)));
    ProceedWithMode();
}

// A move an earlier run left unfinished (a kill, a power cut) is finished
// before anything else: until then the game may stand half in each folder.
bool CCliMainController::FinishPendingMove() {
    const auto pending = ConfigPendingMove();
    if (!pending) return false;
    m_view.Line(platform::TrFormat("上次移动游戏没有完成：正在完成（%s → %s）",
                                   pending->from.c_str(), pending->to.c_str()));
    const std::string current = MoveFolderName(ConfigDownloadFolder());
    const std::string from = current == pending->to ? current : pending->from;
    m_moveFinishing = true;
    m_lastMoveTenth = -1;
    IGameMovePresenter& presenter = *this;
    m_move = std::make_unique<CGameMoveRun>(presenter, from, pending->to, pending);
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
    m_moveFinishing = false;
    m_lastMoveTenth = -1;
    IGameMovePresenter& presenter = *this;
    m_move = std::make_unique<CGameMoveRun>(presenter, from, to, std::nullopt);
}

// Bytes, speed and remaining time: one line rewritten on a terminal, a line
// per tenth of the bytes otherwise.
void CCliMainController::OnMoveProgress(const MoveProgress& progress) {
    const std::string line = MoveProgressLine(progress);
    if (m_view.Interactive()) {
        m_view.StatusLine(line);
        return;
    }
    if (progress.bytesTotal == 0) return;
    const int tenth = static_cast<int>(progress.bytesDone * 10 / progress.bytesTotal);
    if (tenth == m_lastMoveTenth) return;
    m_lastMoveTenth = tenth;
    m_view.Line(line);
}

void CCliMainController::OnMoveDone(const MoveResult& result) {
    // This call comes from the run itself: it ends after the call, not in it.
    m_finishedMove = std::move(m_move);
    if (m_exiting) return;
    const bool finishing = m_moveFinishing;
    const MovePlan& plan = result.plan;
    switch (result.outcome) {
        case MoveOutcome::Done:
            m_view.Line(platform::TrFormat("游戏已移到 %s", plan.to.c_str()));
            if (finishing) {
                ProceedWithMode();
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
    // The last run booked the last file but ended before the installer started.
    if (m_installer.AtStart(true, ConfigSetupPending()))
        LaunchInstaller(platform::Tr("正在启动安装程序（上次运行时还没有启动）"));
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
    LaunchInstaller(platform::Tr("所有文件都已完成：正在启动安装程序"));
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

void CCliMainController::OnStatisticLoaded(const PayloadPtr& payload) {
    const auto* statistic = EventValue<ev::kStatisticLoaded>(payload);
    if (!statistic || m_paused || m_complete) return;
    if (m_mode == Mode::Verify && m_repairing == 0) return;
    const auto split = m_speed.Next(statistic->speed);
    m_view.Progress(*statistic, m_signedIn + display::SpeedText(split));
}

void CCliMainController::OnTaskStatisticUpdate(const PayloadPtr& payload) {
    const auto* statistic = EventValue<ev::kTaskStatisticUpdate>(payload);
    if (!statistic) return;
    m_complete = true;
    // Nothing is left to try; files the server does not have (booked so)
    // end the run as a failure, and the installer is not started.
    const auto tasks = ConfigTasks();
    if (const auto notComplete = display::TasksNotComplete(tasks); notComplete > 0) {
        m_view.Files(display::TaskLines(tasks, m_folder));
        const long count = static_cast<long>(notComplete);
        GiveUp(m_mode == Mode::Verify
                   ? platform::TrFormat("修复结束：%ld 个文件无法下载（见上面的文件状态）", count)
                   : platform::TrFormat("下载结束：%ld 个文件无法下载（见上面的文件状态）", count),
               kExitDownloadError);
        return;
    }
    if (m_mode == Mode::Verify) {
        // A repair starts the installer only when the installer was damaged
        // (or its start was still owed).
        m_view.Line(platform::TrFormat("修复完成：%zu 个文件已重新下载并校验", m_repairing));
        if (m_installer.OnRepairComplete(ConfigSetupPending()))
            LaunchInstaller(platform::Tr("正在启动安装程序"));
        QuitAfterInstaller(kExitOk);
        return;
    }
    const auto summary = display::CompletionSummary(*statistic);
    m_view.Line(platform::Tr("全部下载完成"));
    m_view.Complete(summary.averageSpeed, summary.sizeAndDuration);
    // The list of the last booking: the download module reports it before it
    // finds no task left, which is what brought this event.
    if (!m_view.Interactive()) ShowFiles();
    if (m_installer.OnDownloadComplete(*statistic, ConfigSetupPending(), ConfigRepairOfDataOnly()))
        LaunchInstaller(platform::Tr("正在启动安装程序"));
    QuitAfterInstaller(kExitOk);
}

void CCliMainController::OnTaskListUpdate(const PayloadPtr& payload) {
    const auto* tasks = EventValue<ev::kTaskListUpdate>(payload);
    // A snapshot older than the booked list shown is dropped (StaleTaskList.h).
    if (tasks && !display::OlderThanShown(*tasks, m_tasks)) m_tasks = *tasks;
}

void CCliMainController::OnDownloadPathChanged(const PayloadPtr& payload) {
    const auto* folder = EventValue<ev::kDownloadPathChanged>(payload);
    if (!folder) return;
    if (!folder->empty()) m_folder = *folder;
    if (payload->code != 0) {
        m_view.Error(
            platform::TrFormat("%s（%s）", platform::Tr(kFolderInvalid), m_folder.c_str()));
        Quit(kExitFolderError);
    }
}

void CCliMainController::OnRegCommonSettingUpdate(const PayloadPtr& payload) {
    if (const auto* common = EventValue<ev::kRegCommonSettingUpdate>(payload);
        common && !common->download_path.empty()) {
        m_folder = common->download_path;
    }
}

void CCliMainController::OnLatestVersionInfo(const PayloadPtr& payload) {
    auto* percent = EventValue<ev::kLatestVersionInfo>(payload);
    if (!percent) return;
    const auto question = display::VersionQuestionFor(*percent);
    if (const std::string fetches = display::UpdateFetchText(ConfigUpdateFetchAtMost());
        !fetches.empty())
        m_view.Line(fetches);
    std::optional<bool> answer;
    if (question != display::VersionQuestion::None)
        answer = m_prompt(platform::Tr(display::VersionQuestionText(question)), true);
    const bool downloadNew = display::TakesNewVersion(question, answer);
    if (downloadNew) m_view.Line(platform::Tr(text::kNewVersionChosen));
    auto choice =
        MakeEvent<ev::kLatestVersionChoice>(static_cast<platform::DWORD>(downloadNew ? 1 : 0));
    PublishToModules(choice);
}

void CCliMainController::OnConfigLoaded(const PayloadPtr& payload) {
    const auto* loaded = EventValue<ev::kConfigLoaded>(payload);
    if (!loaded) return;
    m_view.Line(platform::TrFormat("版本 %s",
                                   display::VersionLabel(loaded->config, payload->text).c_str()));
    ShowLoadWarnings();
    if (!m_storedLimit) return;
    tagRegSetting setting = ConfigUserSetting();
    setting.download_limit = *m_storedLimit != 0;
    setting.download_speed = static_cast<int>(*m_storedLimit);
    m_storedLimit.reset();
    PublishToModules(MakeEvent<ev::kSettingSaved>(setting));
}

// Every limit the download module applies, with where it comes from; shown
// when it changes. A limit of 0 (the accelerated line closing) changes nothing.
void CCliMainController::OnDownloadSetSpeed(const PayloadPtr& payload) {
    const auto* limit = EventValue<ev::kDownloadSetSpeed>(payload);
    if (!limit || *limit == 0) return;
    if (m_speedLimit != 0 && *limit != m_speedLimit) {
        // This run's own limit (--limit unlimited) stays in force.
        PublishToModules(MakeEvent<ev::kDownloadSetSpeed>(platform::DWORD{m_speedLimit}));
        return;
    }
    std::string line;
    if (*limit == kUnlimitedSpeed) {
        line = platform::Tr("限速：无（本次运行）");
    } else {
        // The source is one of the report module's names (kLimitSource...).
        line = platform::TrFormat(
            "限速：%u KB/s（%s）", static_cast<unsigned>(*limit),
            payload->text.empty() ? platform::Tr("本次运行") : platform::Tr(payload->text.c_str()));
    }
    if (line == m_limitShown) return;
    m_limitShown = line;
    m_view.Line(line);
}

void CCliMainController::OnBulletin(const PayloadPtr& payload) {
    if (!payload->text.empty()) m_view.Line(platform::TrFormat("公告：%s", payload->text.c_str()));
}

void CCliMainController::OnDownloadVerifyProgress(const PayloadPtr& payload) {
    if (const auto* verify = EventValue<ev::kDownloadVerifyProgress>(payload))
        m_view.Verifying(verify->percent);
}

void CCliMainController::OnDownloadTaskSuccess(const PayloadPtr& payload) {
    const auto* finished = EventValue<ev::kDownloadTaskSuccess>(payload);
    if (!finished) return;
    m_view.Line(platform::TrFormat("已完成：%s", finished->file_name.c_str()));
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
        if (FolderGoneNow()) return;
        // The controller waits for another task that will never come.
        GiveUp(
            platform::TrFormat("无法开始下载 %s（%s）", task->file_name.c_str(), task->url.c_str()),
            kExitDownloadError);
        return;
    }
    if (m_speedLimit != 0) {
        PublishToModules(MakeEvent<ev::kDownloadSetSpeed>(platform::DWORD{m_speedLimit}));
    }
}

// While the link is down the engine waits and retries by itself: said once
// when it starts waiting and once when data flows again, never a failure.
void CCliMainController::OnDownloadWaiting(const PayloadPtr& payload) {
    if (!payload) return;
    m_view.Line(payload->value1 != 0
                    ? platform::TrFormat("等待网络：服务器可以连接后，%s 会自动继续下载",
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

// The controller re-creates the engine and moves on to the next task; the
// window would keep trying for ever, a terminal program stops after a few.
void CCliMainController::OnDownloadFail(platform::WPARAM wParam, platform::LPARAM lParam) {
    const auto engineError = UiArgs<ui::kDownloadFail>(wParam, lParam).second;
    // Stopped with a message, or one file ended and the rest go on: no retry to count.
    if (COMMON::IsStoppingEngineError(engineError) || COMMON::EndsOnlyItsFile(engineError)) return;
    if (engineError == nimbradl::kErrorUrlMissing) {
        m_view.Line(
            platform::TrFormat("服务器上没有 %s：已记下，继续下载其余文件", m_currentFile.c_str()));
        return;
    }
    CountFailure(platform::TrFormat("下载引擎错误 %u", static_cast<unsigned>(engineError)));
}

// A task the engine gives up on at once (a bad address, an untrusted
// certificate) would otherwise be handed out again and again.
void CCliMainController::OnDownloadTaskError(platform::WPARAM wParam, platform::LPARAM lParam) {
    const auto kind = UiArgs<ui::kDownloadTaskError>(wParam, lParam).second;
    CountFailure(platform::TrFormat("下载引擎任务错误 %lld", static_cast<long long>(kind)));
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

void CCliMainController::OnActivateInstance(const PayloadPtr&) {
    m_view.Line(platform::Tr("Ferrovane 又启动了一次并要求显示这个窗口；下载在这里继续"));
}

void CCliMainController::OnAppExitNotify(const PayloadPtr&) {
    if (m_exiting) return;
    m_exiting = true;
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
