#include "download/DownloadModule.h"

#include "config/ProxySetting.h"
#include "config/ZELConfigModule.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "core/LogModule.h"
#include "core/ZELCRoot.h"
#include "download/DownloadTexts.h"
#include "model/EventPayloads.h"
#include "model/RegTask.h"
#include "model/ZELStatistic.h"

namespace ferrovane {

CDownloadModule::~CDownloadModule() { StopThread(); }

void CDownloadModule::Start() {
    StartThread();
    Handle(ev::kConfigLoaded, &CDownloadModule::OnConfigLoaded);
    Handle(ev::kConfigRefreshAllTasks, &CDownloadModule::RelayToUi);
    Handle(ev::kDownloadStart, &CDownloadModule::OnDownloadStart);
    Handle(ev::kDownloadPause, &CDownloadModule::RelayToUi);
    Handle(ev::kDownloadContinue, &CDownloadModule::RelayToUi);
    Handle(ev::kDownloadSetSpeed, &CDownloadModule::RelayToUi);
    Handle(ev::kNewTaskRequest, &CDownloadModule::OnNewTaskRequest);
    Handle(ev::kDownloadTaskSuccess, &CDownloadModule::OnDownloadTaskSuccess);
    Handle(ev::kDownloadUrlMissing, &CDownloadModule::OnDownloadUrlMissing);
    Handle(ev::kDownloadErrorReport, &CDownloadModule::OnDownloadErrorReport);
    m_config = CZELCRoot::FindModule<CZELConfigModule>(kConfigModuleName);
}

void CDownloadModule::RelayToUi(const PayloadPtr& payload) {
    CEventHub::Instance().PostToUI(payload);
}

void CDownloadModule::OnConfigLoaded(const PayloadPtr&) {
    tagZELStatistic statistic;
    int nothingStarted = 0;
    int allComplete = 0;
    if (m_config) {
        nothingStarted = m_config->GetNothingStarted() ? 1 : 0;
        allComplete = m_config->AllTasksComplete() ? 1 : 0;
        m_config->GetStatistic(statistic);
    }
    auto state = MakeEvent<ev::kDownloadStateInit>(statistic);
    state->value1 = nothingStarted;
    state->value2 = allComplete;
    PublishToAll(state);
}

void CDownloadModule::HandOutNextTask(const char* noTaskText) {
    tagRegTask next;
    if (!m_config || !m_config->GetNextTask(next)) {
        LogText(KernelModuleLog(), noTaskText);
        return;
    }
    // Here, off the UI thread: the index is fetched (given up at a stop) and
    // old files are read.
    m_config->PreparePatch(next, CurrentProxyRoute(), &StopAsked());
    CEventHub::Instance().PostToUI(MakeEvent<ev::kDownloadNewTask>(next));
    PublishToOthers(MakeEvent<ev::kDownloadTaskStarted>());
}

void CDownloadModule::OnDownloadStart(const PayloadPtr&) {
    HandOutNextTask(text::kNoTaskOnDownloadStart);
}

void CDownloadModule::OnNewTaskRequest(const PayloadPtr& payload) {
    if (!EventValue<ev::kNewTaskRequest>(payload) || !m_config) return;
    HandOutNextTask(text::kNoTaskOnNewTaskRequest);
}

// The controller reports a missing file and asks for the next task in one
// breath. The configuration module books the report on its own worker, which
// may come after this module has already handed the same file out again; so
// it is booked here too, in queue order, before the request is served.
void CDownloadModule::OnDownloadUrlMissing(const PayloadPtr& payload) {
    const auto* missing = EventValue<ev::kDownloadUrlMissing>(payload);
    if (!missing || !m_config) return;
    m_config->SetTaskStatus(missing->url, missing->status);
}

// A failed file, for the run's QoS report: "<file>/<engine code>", the file
// by the last part of its name (the report keeps what follows the first "/").
void CDownloadModule::OnDownloadErrorReport(const PayloadPtr& payload) {
    if (!payload || !m_config || payload->text.empty()) return;
    const auto slash = payload->text.rfind('/');
    const std::string name =
        slash == std::string::npos ? payload->text : payload->text.substr(slash + 1);
    m_config->AddFailedEntry(name + "/" + std::to_string(payload->code));
}

void CDownloadModule::OnDownloadTaskSuccess(const PayloadPtr& payload) {
    const auto* finished = EventValue<ev::kDownloadTaskSuccess>(payload);
    if (!finished || !m_config) return;
    m_config->SetTaskStatus(finished->url, TaskStatus::Complete);
    m_config->AddFinishedUrl(finished->url);
    // The last booking must show before the complete state (posted from this
    // same thread when no task is left) makes a front end print the final
    // list; other bookings ride on the next coalesced list.
    if (m_config->AllTasksComplete()) {
        m_config->PublishTaskListNow();
    } else {
        m_config->PublishTaskListSoon();
    }
    HandOutNextTask(text::kNoTaskOnDownloadTaskSuccess);
}

}  // namespace ferrovane
