#include "ui/common/SessionPresenter.h"

#include <utility>

#include "config/ConfigFacade.h"
#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "download/DownloadController.h"
#include "model/ConfigCommon.h"
#include "model/EventPayloads.h"
#include "model/RegCommon.h"
#include "nimbradl/NimbraEngine.h"
#include "platform/Translation.h"
#include "system/MeteredNetwork.h"
#include "ui/common/DisplayText.h"
#include "ui/common/RoomCheck.h"
#include "ui/common/ShownState.h"
#include "ui/common/StaleTaskList.h"
#include "ui/common/VersionQuestion.h"

namespace ferrovane {
namespace {

constexpr const char* kMeteredHeldText = N_("当前网络按流量计费，下载已暂停");
constexpr const char* kMeteredOverText = N_("网络不再按流量计费，下载继续");

}  // namespace

SessionSources SessionSources::Real() {
    return SessionSources{
        .tasks = ConfigTasks,
        .setupPending = ConfigSetupPending,
        .repairOfDataOnly = ConfigRepairOfDataOnly,
        .pendingMove = ConfigPendingMove,
        .downloadFolder = ConfigDownloadFolder,
        .foundFiles = display::FoundFilesToCheck,
        .room = display::RoomNow,
        .publish = [](const auto& payload) { CEventHub::Instance().Publish(payload); },
        .meteredAllowed = [] { return ConfigUserSetting().metered_allowed; },
        .watchMetered = [](std::function<void(bool)> changed,
                           bool& meteredNow) -> std::shared_ptr<void> {
            auto watch = std::make_shared<CMeteredNetwork>(std::move(changed));
            meteredNow = watch->Metered();
            return watch;
        },
        .updateFetchAtMost = ConfigUpdateFetchAtMost,
        .updateBase = ConfigUpdateBase,
    };
}

CSessionPresenter::CSessionPresenter(ISessionView& view, SessionSources sources)
    : m_view(view), m_sources(std::move(sources)) {}

void CSessionPresenter::Init(IEventSource& eventSource) {
    using C = CSessionPresenter;
    auto& source = eventSource;
    source.RegisterModuleHandler(ev::kDownloadStateInit, this, &C::OnDownloadStateInit);
    source.RegisterModuleHandler(ev::kTaskStatisticUpdate, this, &C::OnTaskStatisticUpdate);
    source.RegisterModuleHandler(ev::kSetupLaunchResult, this, &C::OnSetupLaunchResult);
    source.RegisterModuleHandler(ev::kLatestVersionInfo, this, &C::OnLatestVersionInfo);
    source.RegisterModuleHandler(ev::kDownloadPathChanged, this, &C::OnDownloadPathChanged);
    source.RegisterModuleHandler(ev::kRegCommonSettingUpdate, this, &C::OnRegCommonSettingUpdate);
    source.RegisterModuleHandler(ev::kTaskListUpdate, this, &C::OnTaskListUpdate);
    source.RegisterModuleHandler(ev::kStatisticLoaded, this, &C::OnStatisticLoaded);
    source.RegisterModuleHandler(ev::kDownloadVerifyProgress, this, &C::OnDownloadVerifyProgress);
    source.RegisterModuleHandler(ev::kDownloadTaskSuccess, this, &C::OnDownloadTaskSuccess);
    source.RegisterModuleHandler(ev::kConfigLoaded, this, &C::OnConfigLoaded);
    source.RegisterModuleHandler(ev::kDownloadWaiting, this, &C::OnDownloadWaiting);
    source.RegisterModuleHandler(ev::kActivateInstance, this, &C::OnActivateInstance);
    source.RegisterModuleHandler(ev::kSettingSaved, this, &C::OnSettingSaved);
    source.RegisterUIHandler(ui::kDownloadFail, this, &C::OnDownloadFail);
    source.RegisterUIHandler(ui::kDownloadTaskError, this, &C::OnDownloadTaskError);
    WatchMeteredNetwork();
}

// The watch is the presenter's own: no call comes after it is gone.
void CSessionPresenter::WatchMeteredNetwork() {
    if (!m_sources.watchMetered || m_meteredWatch) return;
    bool meteredNow = false;
    m_meteredWatch =
        m_sources.watchMetered([this](bool metered) { OnNetworkMetered(metered); }, meteredNow);
    m_metered = meteredNow;
}

void CSessionPresenter::ReportAction(const char* code) {
    auto report = MakeEvent<ev::kUserActionReport>();
    report->text = code;
    m_sources.publish(report);
}

void CSessionPresenter::AnnounceExit() {
    SetExiting();
    auto exit = MakeEvent<ev::kAppExitNotify>();
    m_sources.publish(exit);
    CEventHub::Instance().PostToUI(exit);
}

// The start ------------------------------------------------------------------

void CSessionPresenter::OnDownloadStateInit(const PayloadPtr& payload) {
    const auto* statistic = EventValue<ev::kDownloadStateInit>(payload);
    if (!statistic || !m_view.ShowStateKnown(*statistic)) return;
    m_startSteps = true;
    NextStartStep();
}

void CSessionPresenter::NextStartStep() {
    if (FinishPendingMove() || CheckFoundCopy()) return;
    StartStepsDone();
}

// A move an earlier run left unfinished (a kill, a power cut) is finished
// before anything else: until then the game may stand half in each folder.
// It goes on from wherever the configuration now reads the game.
bool CSessionPresenter::FinishPendingMove() {
    const auto pending = m_sources.pendingMove();
    if (!pending) return false;
    const std::string current = MoveFolderName(m_sources.downloadFolder());
    const std::string& from = current == pending->to ? current : pending->from;
    return m_view.FinishPendingMove(from, pending->to, *pending);
}

// A copy of the game found in the folder in use is checked (size, then MD5)
// before anything is downloaded or started; damaged files wait for their
// download.
bool CSessionPresenter::CheckFoundCopy() {
    if (m_exiting) return false;
    auto found = m_sources.foundFiles();
    return !found.empty() && m_view.CheckFoundCopy(std::move(found));
}

void CSessionPresenter::AfterMove() {
    if (!CheckFoundCopy()) StartStepsDone();
}

// Booked by now: the damaged files of the copy wait for their download.
void CSessionPresenter::FoundCopyChecked(const VerifyReport& report) {
    const auto outcome = display::FoundFilesOutcomeOf(report);
    m_view.ShowFoundCopy(outcome, display::FoundFilesText(outcome));
    StartStepsDone();
}

void CSessionPresenter::StartStepsDone() {
    if (!std::exchange(m_startSteps, false)) return;
    m_view.StartStepsDone();
}

// The installer ---------------------------------------------------------------

// The last run booked the last file but ended before the installer started.
void CSessionPresenter::InstallerOwed(bool complete) {
    if (m_installer.AtStart(complete, m_sources.setupPending()))
        LaunchInstaller(InstallerReason::Owed);
}

// The configuration module starts only an installer whose bytes it verified
// right before the start, and says how it went (SetupLaunchResult).
void CSessionPresenter::LaunchInstaller(InstallerReason reason) {
    if (m_oneErrand && m_installerLaunched) return;
    m_installerLaunched = true;
    m_view.SayInstallerStarting(reason);
    m_sources.publish(MakeEvent<ev::kLaunchSetup>());
}

void CSessionPresenter::OnSetupLaunchResult(const PayloadPtr& payload) {
    m_installerAnswered = true;
    m_view.ShowInstallerAnswer(display::InstallerNotStartedText(
        static_cast<InstallerStartResult>(payload->code), payload->text, payload->value1));
}

// The completion ---------------------------------------------------------------

// Nothing is left to try. Files the server does not have (booked so) make it
// a failure, and the installer is not started. A repair starts the installer
// only when the installer was damaged (or its start was still owed).
void CSessionPresenter::OnTaskStatisticUpdate(const PayloadPtr& payload) {
    const auto* statistic = EventValue<ev::kTaskStatisticUpdate>(payload);
    if (!statistic) return;
    const auto tasks = m_sources.tasks();
    if (const auto notComplete = display::TasksNotComplete(tasks); notComplete > 0) {
        m_view.ShowFilesNotDownloaded(notComplete, tasks);
        return;
    }
    if (!m_repairing) ShowProgressWhole(*statistic);
    m_view.ShowComplete(*statistic, m_repairing);
    const bool start = m_repairing
                           ? m_installer.OnRepairComplete(m_sources.setupPending())
                           : m_installer.OnDownloadComplete(*statistic, m_sources.setupPending(),
                                                            m_sources.repairOfDataOnly());
    if (start) LaunchInstaller(InstallerReason::Completed);
    m_view.CompletionDone();
}

// The version question -----------------------------------------------------------

// Without an answer (a box closed, nobody to ask) the old game stays.
void CSessionPresenter::OnLatestVersionInfo(const PayloadPtr& payload) {
    const auto* percent = EventValue<ev::kLatestVersionInfo>(payload);
    if (!percent) return;
    const auto question = display::VersionQuestionFor(*percent);
    std::optional<bool> answer;
    const std::uint64_t fetches = m_sources.updateFetchAtMost ? m_sources.updateFetchAtMost() : 0;
    if (question != display::VersionQuestion::None)
        answer = m_view.AskVersionQuestion(platform::Tr(display::VersionQuestionText(question)),
                                           display::UpdateFetchText(fetches));
    const bool downloadNew = display::TakesNewVersion(question, answer);
    if (downloadNew) m_view.SayNewVersionChosen();
    m_sources.publish(
        MakeEvent<ev::kLatestVersionChoice>(static_cast<platform::DWORD>(downloadNew ? 1 : 0)));
}

// The folder in use ----------------------------------------------------------------

void CSessionPresenter::OnDownloadPathChanged(const PayloadPtr& payload) {
    const auto* folder = EventValue<ev::kDownloadPathChanged>(payload);
    if (!folder) return;
    if (!folder->empty()) m_folder = *folder;
    m_view.ShowFolder(m_folder, payload->code != 0);
}

// The folder the configuration moved the download to (a change of folder).
void CSessionPresenter::OnRegCommonSettingUpdate(const PayloadPtr& payload) {
    const auto* common = EventValue<ev::kRegCommonSettingUpdate>(payload);
    if (!common || common->download_path.empty()) return;
    m_folder = common->download_path;
    m_view.ShowFolderMoved(m_folder);
}

// A snapshot older than the booked list shown is dropped (StaleTaskList.h).
void CSessionPresenter::OnTaskListUpdate(const PayloadPtr& payload) {
    const auto* tasks = EventValue<ev::kTaskListUpdate>(payload);
    if (!tasks || display::OlderThanShown(*tasks, m_tasks)) return;
    m_tasks = *tasks;
    m_view.ShowTasks(m_tasks);
}

void CSessionPresenter::StartDownload() {
    WatchFolder();
    if (m_metered && !MeteredAllowed()) {
        m_heldForMetered = m_startHeldForMetered = true;
        m_view.ShowMetered(platform::Tr(kMeteredHeldText), true);
        return;
    }
    Publish(MakeEvent<ev::kDownloadStart>());
}

void CSessionPresenter::PauseDownload() {
    m_pausedForFolder = false;
    m_heldForMetered = m_startHeldForMetered = false;  // the player's own pause
    Publish(MakeEvent<ev::kDownloadPause>());
}

void CSessionPresenter::OnNetworkMetered(bool metered) {
    m_metered = metered;
    if (metered) {
        if (m_heldForMetered || MeteredAllowed() || !m_view.DownloadRunning()) return;
        m_heldForMetered = true;
        Publish(MakeEvent<ev::kDownloadPause>());
        m_view.ShowMetered(platform::Tr(kMeteredHeldText), true);
        return;
    }
    ReleaseMeteredHold();
}

// A front end that hands the saved record to its own side (the settings
// window's save): the choice of the metered network holds at once.
void CSessionPresenter::OnSettingSaved(const PayloadPtr& payload) {
    if (const auto* setting = EventValue<ev::kSettingSaved>(payload))
        SetMeteredAllowed(setting->metered_allowed);
}

void CSessionPresenter::SetMeteredAllowed(bool allowed) {
    m_meteredAllowed = allowed;
    if (allowed) ReleaseMeteredHold();
}

// What a metered network held goes on: a start that waited starts.
void CSessionPresenter::ReleaseMeteredHold() {
    if (!m_heldForMetered || m_exiting) return;
    m_heldForMetered = false;
    if (std::exchange(m_startHeldForMetered, false)) {
        Publish(MakeEvent<ev::kDownloadStart>());
    } else {
        Publish(MakeEvent<ev::kDownloadContinue>());
    }
    m_view.ShowMetered(platform::Tr(kMeteredOverText), false);
}

void CSessionPresenter::WatchFolder() {
    m_pausedForFolder = false;
    m_folderWatch.Watch(m_folder);
}

// Gone: a running download pauses with the sentence; back: one paused for it
// goes on by itself.
bool CSessionPresenter::PollFolder() {
    switch (m_folderWatch.Poll()) {
        case display::CFolderWatch::Change::Gone: {
            const bool pause = m_view.DownloadRunning();
            if (pause) {
                m_sources.publish(MakeEvent<ev::kDownloadPause>());
                m_pausedForFolder = true;
            }
            m_view.ShowFolderGone(m_folderWatch.GoneText(), pause);
            break;
        }
        case display::CFolderWatch::Change::Back: {
            const bool resume = m_pausedForFolder && !m_exiting;
            if (resume) {
                m_pausedForFolder = false;
                m_sources.publish(MakeEvent<ev::kDownloadContinue>());
            }
            m_view.ShowFolderBack(display::CFolderWatch::BackText(), resume);
            break;
        }
        case display::CFolderWatch::Change::Same:
            break;
    }
    return m_folderWatch.Gone();
}

// Room ---------------------------------------------------------------------------

std::optional<std::string> CSessionPresenter::NoRoomNow() const {
    const RoomCheck room = m_sources.room();
    if (room.Enough()) return std::nullopt;
    return display::NoRoomText(room, m_folder);
}

// A read/write error of a folder that went away is the folder's; a full disk
// (another program wrote) is said with the room sentence, and nothing is lost.
void CSessionPresenter::OnDownloadStopped(const std::string& text, const std::string& caption) {
    if (PollFolder()) return;
    if (display::IsDiskFullStop(text)) {
        m_waitingForRoom = true;
        m_view.ShowStopped(display::NoRoomText(m_sources.room(), m_folder),
                           platform::Tr(caption.c_str()), true);
        return;
    }
    m_view.ShowStopped(platform::Tr(text.c_str()), platform::Tr(caption.c_str()), false);
}

bool CSessionPresenter::PollRoom() {
    if (!m_waitingForRoom || m_exiting || !m_sources.room().Enough()) return false;
    m_waitingForRoom = false;
    m_view.RoomBack();
    return true;
}

// Pure showing --------------------------------------------------------------------

// An update shows its own sizes: what it fetches, not the whole game.
void CSessionPresenter::OnStatisticLoaded(const PayloadPtr& payload) {
    const auto* statistic = EventValue<ev::kStatisticLoaded>(payload);
    if (!statistic) return;
    m_view.ShowProgress(display::UpdateProgressView(*statistic, UpdateBase()));
}

// The progress ends at the whole, in the sizes it was shown in: the last
// report may come up to a second before the last byte, and a short download
// may end before its first.
void CSessionPresenter::ShowProgressWhole(const tagZELStatistic& statistic) {
    tagZELStatistic whole = display::UpdateProgressView(statistic, UpdateBase());
    whole.complete_size = whole.total_size;
    whole.current_bytes = 0;
    whole.byte_progress = 1.0;
    whole.estimated_progress = 1.0;
    m_view.ShowProgress(whole);
}

std::uint64_t CSessionPresenter::UpdateBase() const {
    return m_sources.updateBase ? m_sources.updateBase() : 0;
}

void CSessionPresenter::OnDownloadVerifyProgress(const PayloadPtr& payload) {
    if (const auto* verify = EventValue<ev::kDownloadVerifyProgress>(payload))
        m_view.ShowVerifying(verify->percent);
}

void CSessionPresenter::OnDownloadTaskSuccess(const PayloadPtr& payload) {
    if (const auto* finished = EventValue<ev::kDownloadTaskSuccess>(payload))
        m_view.ShowFileDone(finished->file_name);
}

void CSessionPresenter::OnConfigLoaded(const PayloadPtr& payload) {
    if (const auto* loaded = EventValue<ev::kConfigLoaded>(payload))
        m_view.ShowConfigLoaded(display::VersionLabel(loaded->config, payload->text));
}

// While the link is down the engine waits and retries by itself (value1 1),
// until data flows again (0).
void CSessionPresenter::OnDownloadWaiting(const PayloadPtr& payload) {
    if (payload) m_view.ShowNetworkWait(payload->value1 != 0);
}

void CSessionPresenter::OnActivateInstance(const PayloadPtr& payload) {
    const std::string* token = EventValue<ev::kActivateInstance>(payload);
    m_view.ShowActivated(token ? *token : std::string());
}

// The engine's failures ------------------------------------------------------------

// A stopping error ends in the download controller's message, and one that
// ends only its file lets the rest go on: neither is a retry.
void CSessionPresenter::OnDownloadFail(platform::WPARAM wParam, platform::LPARAM lParam) {
    const auto code = UiArgs<ui::kDownloadFail>(wParam, lParam).second;
    if (COMMON::IsStoppingEngineError(code) || COMMON::EndsOnlyItsFile(code)) return;
    if (code == nimbradl::kErrorUrlMissing) {
        m_view.ShowUrlMissing();
        return;
    }
    m_view.ShowRetriedFailure(platform::TrFormat("下载引擎错误 %u", static_cast<unsigned>(code)),
                              true);
}

// A task the engine gives up on at once (a bad address, an untrusted
// certificate) would otherwise be handed out again and again.
void CSessionPresenter::OnDownloadTaskError(platform::WPARAM wParam, platform::LPARAM lParam) {
    const auto kind = UiArgs<ui::kDownloadTaskError>(wParam, lParam).second;
    m_view.ShowRetriedFailure(
        platform::TrFormat("下载引擎任务错误 %lld", static_cast<long long>(kind)),
        kind == nimbradl::kNotifyServerError);
}

}  // namespace ferrovane
