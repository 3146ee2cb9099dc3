#include "download/DownloadController.h"

#include <sys/statvfs.h>

#include <ctime>

#include "config/ConfigFacade.h"
#include "config/ProxySetting.h"
#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "download/DownloadTexts.h"
#include "download/Xendl.h"
#include "model/ConfigCommon.h"
#include "model/DownloadInfo.h"
#include "model/EventPayloads.h"
#include "model/RegCommon.h"
#include "nimbradl/NimbraEngine.h"
#include "system/FileSystemErrors.h"
#include "system/MachineProbes.h"

namespace COMMON {

using namespace ferrovane;
using Payload = std::shared_ptr<CBasicCallBackInfo>;

namespace {

// Publishes to the modules and delivers to the UI side in one step: a
// module's answer (the next task, the end of the queue) never reaches the UI
// before the event it answers. A file's success posted after the end of the
// queue took the window from its error back to "downloading".
void PublishEverywhere(const Payload& payload) {
    CEventHub::Instance().PublishToAllExcept(nullptr, payload);
}

// DownloadTaskProgressError carries the engine's notification kind plus this.
constexpr std::int32_t kProgressErrorReportBase = 200;

// Below this many free bytes a read/write failure is taken for a full disk.
constexpr std::uint64_t kFullDiskBytes = 1000;

}  // namespace

bool IsStoppingEngineError(std::uint32_t code) {
    return code == nimbradl::kErrorFileIo || text::EngineStopMessage(code) != nullptr;
}

bool EndsOnlyItsFile(std::uint32_t code) { return text::EngineFileMessage(code) != nullptr; }

std::string HelperHost(const std::string& helperUrl) {
    const auto begin = helperUrl.find("://");
    if (begin == std::string::npos) return helperUrl;
    const auto end = helperUrl.find('/', begin + 3);
    return helperUrl.substr(begin + 3, end == std::string::npos ? end : end - begin - 3);
}

// How often a held first task looks again for a helper.
constexpr platform::UINT kHoldCheckMs = 200;
constexpr platform::UINT_PTR kHoldTimer = 1;

CDownloadController::CDownloadController()
    : m_clock([] { return static_cast<std::int64_t>(std::time(nullptr)); }) {}

CDownloadController::~CDownloadController() {
    if (m_holdWindow) platform::DestroyWindow(m_holdWindow);
}

void CDownloadController::Init(CDownloadWnd* downloadWindow, IEventSource* eventSource) {
    m_log = CLogChannel(kUiControllerChannel);
    if (!eventSource) {
        LogText(m_log, text::kControllerNoEventSource);
        return;
    }
    m_downloadWindow = downloadWindow;
    m_eventSource = eventSource;
    if (m_engineLibraryPath.empty())
        m_engineLibraryPath = NimbraDownload::DefaultEngineLibraryPath();

    using C = CDownloadController;
    eventSource->RegisterModuleHandler(ev::kConfCommonSettingDone, this,
                                       &C::OnConfCommonSettingDone);
    eventSource->RegisterModuleHandler(ev::kRegCommonSettingUpdate, this,
                                       &C::OnRegCommonSettingUpdate);
    eventSource->RegisterModuleHandler(ev::kDownloadNewTask, this, &C::OnDownloadNewTask);
    eventSource->RegisterModuleHandler(ev::kDownloadPause, this, &C::OnDownloadPause);
    eventSource->RegisterModuleHandler(ev::kDownloadContinue, this, &C::OnDownloadContinue);
    eventSource->RegisterModuleHandler(ev::kDownloadSetSpeed, this, &C::OnDownloadSetSpeed);
    eventSource->RegisterModuleHandler(ev::kConfigRefreshAllTasks, this,
                                       &C::OnConfigRefreshAllTasks);
    eventSource->RegisterModuleHandler(ev::kAppExitNotify, this, &C::OnAppExitNotify);
    eventSource->RegisterModuleHandler(ev::kSettingSaved, this, &C::OnSettingSaved);
    eventSource->RegisterUIHandler(ui::kDownloadFail, this, &C::OnDownloadFailMessage);
    eventSource->RegisterUIHandler(ui::kDownloadSwitchXF, this, &C::OnDownloadSwitchXF);
    eventSource->RegisterUIHandler(ui::kDownloadTaskError, this, &C::OnDownloadTaskProgressError);
    eventSource->RegisterUIHandler(ui::kDownloadTaskStopped, this, &C::OnDownloadTaskStopped);
    eventSource->RegisterUIHandler(ui::kDownloadTaskComplete, this, &C::OnDownloadTaskComplete);
    eventSource->RegisterUIHandler(ui::kDownloadProgressTick, this, &C::OnDownloadProgress);
    eventSource->RegisterUIHandler(ui::kDownloadWaiting, this, &C::OnDownloadWaiting);
}

void CDownloadController::SetDownloadStartTime() {
    m_startTime = Now();
    LogText(m_log, text::kSetStartTime);
}

void CDownloadController::SetDownloadEndTime() {
    const std::int64_t now = Now();
    m_endTime = now;
    if (m_startTime > 0 && now >= m_startTime) {
        LogText(m_log, text::kSetEndTime);
        CEventHub::Instance().Publish(MakeEvent<ev::kDownloadDuration>(
            tagDownloadDuration{m_currentTask, now - m_startTime}));
        m_startTime = 0;
        m_endTime = 0;
    }
}

void CDownloadController::RequestNextTask() {
    CEventHub::Instance().Publish(MakeEvent<ev::kNewTaskRequest>(tagRegTask{}));
}

void CDownloadController::RecreateEngine() {
    if (!m_downloadWindow) return;
    m_downloadWindow->UninitEngine();
    m_engineBackground = false;
    const int result = m_downloadWindow->InitEngine(m_engineSetting, m_engineLibraryPath);
    if (result != kInitEngineOk) LogFormat(m_log, text::kInitEngineFailedAtRecreate, result);
}

// Removes the running task from the engine; the handle is cleared once the
// engine reports it gone.
void CDownloadController::StopCurrentTask() {
    auto* engine = m_downloadWindow ? m_downloadWindow->Engine() : nullptr;
    const std::uint32_t handle = m_downloadWindow ? m_downloadWindow->TaskHandle() : 0;
    if (engine && handle != 0 && engine->RemoveTask(handle) != 0)
        m_downloadWindow->SetTaskHandle(0);
}

void CDownloadController::OnConfCommonSettingDone(const Payload& payload) {
    const auto* common = EventValue<ev::kConfCommonSettingDone>(payload);
    if (!common) {
        LogText(m_log, text::kConfCommonCastFailed);
        return;
    }
    m_engineSetting = common->secret_id;
    if (m_downloadWindow && !m_engineInitialised) {
        const int result = m_downloadWindow->InitEngine(m_engineSetting, m_engineLibraryPath);
        if (result != kInitEngineOk) LogFormat(m_log, text::kInitEngineFailedAtSetting, result);
        m_engineInitialised = true;
    }
}

void CDownloadController::OnRegCommonSettingUpdate(const Payload& payload) {
    const auto* common = EventValue<ev::kRegCommonSettingUpdate>(payload);
    if (!common) {
        LogText(m_log, text::kRegCommonCastFailed);
        return;
    }
    m_downloadFolder = common->download_path;
    m_folderIdentity = IdentityOf(m_downloadFolder);
}

int CDownloadController::StartCurrentTask() {
    if (!FolderStillThere(m_downloadFolder, m_folderIdentity)) {
        LogFormat(m_log, text::kFolderGoneNoStart, m_downloadFolder.c_str());
        return kStartTaskNotPossible;
    }
    m_helperUrl = m_helpers ? m_helpers->HelperUrlFor(m_currentTask) : std::string();
    if (!m_helperUrl.empty() && ChunksPending()) {
        // Held, without a task, until the index is in (OnChunksKnown).
        m_helperUrl.clear();
        StopCurrentTask();
        m_holding = true;
        m_holdForChunks = true;
        m_downloadWindow->SetTaskHeld(true);
        return kStartTaskOk;
    }
    m_helperFrom = m_doneBytes;
    if (!m_helperUrl.empty())
        LogFormat(m_log, text::kHelperStart, m_helperUrl.c_str(), m_currentTask.file_name.c_str());
    const int result = m_downloadWindow->StartTask(m_downloadFolder, m_currentTask, m_helperUrl,
                                                   m_helperChunks.Of(m_currentTask));
    if (result != kStartTaskOk) m_helperUrl.clear();
    return result;
}

void CDownloadController::StartNewTask() {
    const int result = StartCurrentTask();
    if (result != kStartTaskOk) {
        LogFormat(m_log, text::kStartNewTaskFailed, result);
    } else {
        SetDownloadStartTime();
    }
}

void CDownloadController::OnDownloadNewTask(const Payload& payload) {
    const auto* task = EventValue<ev::kDownloadNewTask>(payload);
    if (!task) return;
    EndHold();
    m_currentTask = *task;
    m_doneBytes = task->download_size;
    SetWaiting(false);
    if (m_downloadWindow) {
        ApplyProxy();
        if (!HoldForHelpers()) StartNewTask();
        if (auto* engine = m_downloadWindow->Engine())
            engine->SetSpeedLimit(nimbradl::kGlobalScope, m_newTaskSpeedLimit);
    }
}

// A machine that shares the game announces itself every 2 s: a run's first
// file waits that long for one rather than fetching its start from afar.
bool CDownloadController::HoldForHelpers() {
    // Asked first: the first question starts the listening.
    if (!m_helpers || !m_helpers->HelperUrlFor(m_currentTask).empty() ||
        !m_helpers->StillListening())
        return false;
    LogFormat(m_log, text::kHelperHold, m_currentTask.file_name.c_str());
    StopCurrentTask();  // the last task's handle goes now, as a start would remove it
    if (!m_holdWindow) {
        m_holdWindow = platform::CreateMessageWindow(
            [this](platform::UINT message, platform::WPARAM, platform::LPARAM, bool& handled) {
                handled = message == platform::WM_TIMER;
                if (handled) OnHoldTick();
                return platform::LRESULT{0};
            },
            "HelperHold");
    }
    m_holding = true;
    m_downloadWindow->SetTaskHeld(true);
    platform::SetTimer(m_holdWindow, kHoldTimer, kHoldCheckMs);
    return true;
}

void CDownloadController::OnHoldTick() {
    if (!m_holding) return EndHold();
    if (m_helpers->StillListening() && m_helpers->HelperUrlFor(m_currentTask).empty()) return;
    EndHold();
    StartNewTask();
}

void CDownloadController::EndHold() {
    if (m_holdWindow) platform::KillTimer(m_holdWindow, kHoldTimer);
    if (!m_holding) return;
    m_holding = false;
    m_holdForChunks = false;
    if (m_downloadWindow) m_downloadWindow->SetTaskHeld(false);
}

void CDownloadController::LeaveHelper(std::uint64_t doneBytes) {
    if (m_helperUrl.empty()) return;
    if (doneBytes > m_helperFrom) m_bytesFromHelpers += doneBytes - m_helperFrom;
    m_helperUrl.clear();
}

void CDownloadController::OnDownloadPause(const Payload&) {
    LogText(m_log, text::kOnPause);
    if (!m_downloadWindow) return;
    EndHold();
    LeaveHelper(m_doneBytes);
    SetWaiting(false);
    SetDownloadEndTime();
    StopCurrentTask();
}

void CDownloadController::OnDownloadContinue(const Payload&) {
    LogText(m_log, text::kOnContinue);
    if (!m_downloadWindow) return;
    SetDownloadStartTime();
    ApplyProxy();
    StartCurrentTask();
}

void CDownloadController::OnDownloadSetSpeed(const Payload& payload) {
    const auto* limit = EventValue<ev::kDownloadSetSpeed>(payload);
    if (!limit) return;
    LogFormat(m_log, text::kOnSetSpeed, *limit);
    auto* engine = m_downloadWindow ? m_downloadWindow->Engine() : nullptr;
    if (engine && *limit != 0) engine->SetSpeedLimit(nimbradl::kGlobalScope, *limit);
}

void CDownloadController::OnSettingSaved(const Payload& payload) {
    const auto* setting = EventValue<ev::kSettingSaved>(payload);
    if (!setting) return;
    m_proxySetting = *setting;
    ApplyProxy();
}

void CDownloadController::ApplyProxy() {
    auto* engine = m_downloadWindow ? m_downloadWindow->Engine() : nullptr;
    if (!engine) return;
    if (!m_proxySetting) {
        if (!ConfigRunning()) return;
        m_proxySetting = ConfigUserSetting();
    }
    if (m_proxySetting->background_mode != m_engineBackground &&
        engine->SetBackgroundMode(m_proxySetting->background_mode ? 1 : 0) != 0) {
        m_engineBackground = m_proxySetting->background_mode;
    }
    const nimbradl::ProxyRoute route = ProxyRouteOf(*m_proxySetting);
    // The user and the password stay out of the log.
    LogFormat(m_log, text::kApplyProxy, route.kind, route.host.c_str(),
              static_cast<unsigned>(route.port));
    engine->SetProxy(route.kind, route.host.c_str(), route.port, route.user.c_str(),
                     route.password.c_str(), route.domain.c_str());
}

void CDownloadController::OnConfigRefreshAllTasks(const Payload&) {
    LogText(m_log, text::kOnRefreshAllTasks);
}

void CDownloadController::OnAppExitNotify(const Payload&) {
    LogText(m_log, text::kOnAppExit);
    if (!m_downloadWindow) return;
    EndHold();
    LeaveHelper(m_doneBytes);
    SetDownloadEndTime();
    StopCurrentTask();
}

void CDownloadController::OnDownloadProgress(platform::WPARAM wParam, platform::LPARAM lParam) {
    const UiArgs<ui::kDownloadProgressTick> tick(wParam, lParam);
    SetWaiting(false);
    tagDownloadInfo info;
    info.task = m_currentTask;
    info.progress = tick.first / 100000.0;
    m_doneBytes = static_cast<std::uint64_t>(static_cast<double>(m_currentTask.file_size) *
                                             static_cast<double>(tick.first) / 100000.0);
    MoveToHelperWhenHeard();
    info.speed = tick.second;
    const std::int64_t now = Now();
    info.elapsed = (m_startTime > 0 && now >= m_startTime) ? now - m_startTime : 0;
    CEventHub::Instance().Publish(MakeEvent<ev::kDownloadProgress>(std::move(info)));
}

// No error and no end: the engine retries by itself and resumes when the
// link returns; the fronts show that the download waits.
void CDownloadController::OnDownloadWaiting(platform::WPARAM, platform::LPARAM) {
    SetWaiting(true);
}

void CDownloadController::SetWaiting(bool waiting) {
    if (waiting == m_waiting) return;
    m_waiting = waiting;
    LogFormat(m_log, text::kOnWaiting, waiting ? 1 : 0);
    auto event = MakeEvent<ev::kDownloadWaiting>();
    event->value1 = waiting ? 1 : 0;
    PublishEverywhere(event);
}

void CDownloadController::OnDownloadTaskComplete(platform::WPARAM, platform::LPARAM) {
    LogText(m_log, text::kOnTaskComplete);
    LeaveHelper(m_currentTask.file_size);
    SetWaiting(false);
    SetDownloadEndTime();
    PublishEverywhere(MakeEvent<ev::kDownloadTaskSuccess>(m_currentTask));
}

void CDownloadController::OnDownloadTaskStopped(platform::WPARAM wParam, platform::LPARAM lParam) {
    const UiArgs<ui::kDownloadTaskStopped> verified(wParam, lParam);
    SetDownloadEndTime();
    PublishEverywhere(MakeEvent<ev::kDownloadVerifyProgress>(
        tagVerifyProgress{m_currentTask, static_cast<platform::DWORD>(verified.second)}));
}

void CDownloadController::OnDownloadTaskProgressError(platform::WPARAM wParam,
                                                      platform::LPARAM lParam) {
    const UiArgs<ui::kDownloadTaskError> error(wParam, lParam);
    LogText(m_log, text::kOnProgressError);
    SetDownloadEndTime();
    OnDownloadFail(wParam, 0);
    auto report = MakeEvent<ev::kDownloadTaskProgressError>();
    report->code = static_cast<std::int32_t>(error.second) + kProgressErrorReportBase;
    PublishEverywhere(report);
}

void CDownloadController::OnDownloadFailMessage(platform::WPARAM wParam, platform::LPARAM lParam) {
    const UiArgs<ui::kDownloadFail> failure(wParam, lParam);
    LogFormat(m_log, text::kOnEngineError, failure.second);
    SetDownloadEndTime();
    OnDownloadFail(wParam, failure.second);  // the whole wParam: no stray handle matches
}

// The engine left the task's helper for the publisher: that machine is not
// asked again in this run.
void CDownloadController::OnDownloadSwitchXF(platform::WPARAM handle, platform::LPARAM) {
    LogText(m_log, text::kOnSwitchXF);
    if (!m_downloadWindow || handle != platform::WPARAM{m_downloadWindow->TaskHandle()}) return;
    if (m_helperUrl.empty()) return;
    const std::string helper = m_helperUrl;
    LeaveHelper(m_doneBytes);
    if (m_helpers) m_helpers->Drop(helper);
    if (m_presenter) {
        const std::string host = HelperHost(helper);
        m_presenter->ShowHelperLeft(platform::TrFormat(text::kHelperLeftFormat, host.c_str(),
                                                       m_currentTask.file_name.c_str()));
    }
}

// A helper heard after the current file began from the publisher takes over
// what is missing (the partial file keeps what arrived).
void CDownloadController::MoveToHelperWhenHeard() {
    if (!m_helpers || !m_helperUrl.empty() || m_holding || !m_downloadWindow ||
        m_downloadWindow->TaskHandle() == 0 || m_helpers->HelperUrlFor(m_currentTask).empty())
        return;
    if (ChunksPending()) return;  // the publisher goes on until the index is in
    StopCurrentTask();
    if (StartCurrentTask() != kStartTaskOk) LogFormat(m_log, text::kStartNewTaskFailed, -1);
}

bool CDownloadController::ChunksPending() {
    if (!CHelperChunks::Wanted(m_currentTask) || m_helperChunks.Known(m_currentTask)) return false;
    if (!m_helperChunks.Asked(m_currentTask)) {
        LogFormat(m_log, text::kHelperIndexFetch, m_currentTask.file_name.c_str());
        const nimbradl::ProxyRoute route =
            m_proxySetting ? ProxyRouteOf(*m_proxySetting) : nimbradl::ProxyRoute{};
        m_helperChunks.Fetch(m_currentTask, route,
                             [this](const std::string& why) { OnChunksKnown(why); });
    }
    return true;
}

void CDownloadController::OnChunksKnown(const std::string& why) {
    const std::size_t chunks = m_helperChunks.Of(m_currentTask).size();
    if (chunks > 0)
        LogFormat(m_log, text::kHelperChunks, m_currentTask.file_name.c_str(), chunks);
    else
        LogFormat(m_log, text::kHelperNoChunks, m_currentTask.file_name.c_str(), why.c_str());
    if (!m_holding || !m_holdForChunks || !m_downloadWindow) return;
    EndHold();
    if (StartCurrentTask() != kStartTaskOk) LogFormat(m_log, text::kStartNewTaskFailed, -2);
}

void CDownloadController::OnDownloadFail(platform::WPARAM handle, std::uint32_t code) {
    LeaveHelper(m_doneBytes);
    SetWaiting(false);
    ReportFailure(code);
    if (m_downloadWindow && handle == platform::WPARAM{m_downloadWindow->TaskHandle()})
        StopCurrentTask();
    if (const char* message = text::EngineStopMessage(code)) {
        StopWithMessage(message);
    } else if (const char* reason = text::EngineFileMessage(code)) {
        EndCurrentFile(reason);
    } else if (code == nimbradl::kErrorFileIo) {
        StopWithMessage(ReadWriteErrorMessage());
    } else {
        if (code == nimbradl::kErrorUrlMissing) {
            CEventHub::Instance().Publish(MakeEvent<ev::kDownloadUrlMissing>(
                tagMissingUrl{m_currentTask.url, TaskStatus::UrlMissing}));
        }
        if (!m_downloadWindow) return;
        RecreateEngine();
        RequestNextTask();
    }
}

// The file is booked failed before the next task is asked for (the download
// module serves both in order), so it is not handed out again in this run.
void CDownloadController::EndCurrentFile(const char* reason) {
    CEventHub::Instance().Publish(
        MakeEvent<ev::kDownloadUrlMissing>(tagMissingUrl{m_currentTask.url, TaskStatus::Failed}));
    if (m_presenter) {
        m_presenter->ShowFileFailure(platform::TrFormat(
            text::kFileFailedFormat, m_currentTask.file_name.c_str(), platform::Tr(reason)));
    }
    if (!m_downloadWindow) return;
    RecreateEngine();
    RequestNextTask();
}

// The run's QoS report carries the engine's failures: the last code, each
// code, and each failed file (booked by the download module).
void CDownloadController::ReportFailure(std::uint32_t code) {
    if (code == 0) return;
    auto report = MakeEvent<ev::kDownloadErrorReport>();
    report->code = static_cast<std::int32_t>(code);
    report->text = m_currentTask.file_name;
    CEventHub::Instance().Publish(report);
}

void CDownloadController::StopWithMessage(const std::string& message) {
    if (!m_downloadWindow) return;
    RecreateEngine();
    if (m_presenter) m_presenter->ShowMessage(message, text::kErrorCaption);
}

// A read/write failure in a folder that cannot be written says why (no
// permission, a read-only file system, …); on a disk that is nearly full it
// is most likely the full disk.
std::string CDownloadController::ReadWriteErrorMessage() const {
    if (const int error = FolderWriteError(m_downloadFolder);
        error != 0 && error != ENOENT && !m_downloadFolder.empty())
        return platform::TrFormat(text::kFolderUnwritable, m_downloadFolder.c_str(),
                                  FileSystemErrorText(error).c_str());
    int busType = kBusTypeUnknown;
    if (QueryFolderBusType(m_downloadFolder, busType) && busType == kBusTypeUsb)
        return text::kFileReadWriteError;
    struct statvfs disk {};
    if (!m_downloadFolder.empty() && statvfs(m_downloadFolder.c_str(), &disk) == 0) {
        const std::uint64_t available = std::uint64_t{disk.f_bavail} * disk.f_frsize;
        if (available < kFullDiskBytes) return text::kCheckDiskSpace;
    }
    return text::kFileReadWriteError;
}

}  // namespace COMMON
