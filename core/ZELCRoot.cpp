#include "core/ZELCRoot.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "core/EventIds.h"
#include "core/Events.h"
#include "core/PayloadMessage.h"
#include "core/ThreadObject.h"

namespace ferrovane {
namespace {

std::atomic<CZELCRoot*> g_root{nullptr};

std::size_t SlotIndex(ModuleSlot slot) { return static_cast<std::size_t>(slot); }

}  // namespace

const char* ModuleRegistryName(ModuleSlot slot) {
    switch (slot) {
        case ModuleSlot::Database:
            return kDatabaseModuleName;
        case ModuleSlot::Login:
            return kSsoModuleName;
        case ModuleSlot::Config:
            return kConfigModuleName;
        case ModuleSlot::Download:
            return kDownloadModuleName;
        case ModuleSlot::Report:
            return kReportModuleName;
    }
    return "";
}

bool IsNetworkRequest(std::int32_t id) {
    switch (id) {
        case ev::kIpPolicyRequest:
        case ev::kUinPolicyRequest:
        case ev::kVivaOpenPolicyRequest:
        case ev::kVivaClosePolicyRequest:
        case ev::kLatestVersionPolicyRequest:
        case ev::kRealtimeReportPolicyRequest:
        case ev::kReportActionsRequest:
        case ev::kBulletinRequest:
            return true;
        default:
            return false;
    }
}

CZELCRoot::CZELCRoot(CRootParts parts) : m_parts(std::move(parts)) {
    m_window = platform::CreateMessageWindow(
        [this](platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
               bool& handled) { return HandleMessage(msg, wParam, lParam, handled); },
        "NetWnd");
    g_root = this;
}

CZELCRoot::~CZELCRoot() {
    Shutdown();
    CZELCRoot* self = this;
    g_root.compare_exchange_strong(self, nullptr);
}

CZELCRoot* CZELCRoot::Instance() { return g_root.load(); }

void CZELCRoot::StartUp() {
    if (m_started) return;
    m_started = true;
    if (PrepareLogging()) {
        LoadLogFilter();
        StartLogLibrary();
    }
    CreateKernelModuleLog();
    m_kernelLog = CLogChannel(kKernelChannel);
    // After the filter: a channel decides when it is made whether it writes.
    if (m_parts.netClient) m_netClient = m_parts.netClient(m_window, msg::kPublishFromUi);

    for (ModuleSlot slot : kModuleStartOrder) {
        auto& factory = m_parts.modules[SlotIndex(slot)];
        if (factory && !m_modules[SlotIndex(slot)]) m_modules[SlotIndex(slot)] = factory();
    }
    if (m_parts.qosClient) {
        const int result = m_parts.qosClient(m_qosClient);
        if (result < 0) {
            LogFormat(m_kernelLog, "create xqos handle failed.(%d)", result);
            m_qosClient.reset();
        }
    }
    // Registered then started one by one: a module's Start finds the modules
    // before it in this order, never those after it.
    for (ModuleSlot slot : kModuleStartOrder) {
        IModule* module = m_modules[SlotIndex(slot)].get();
        if (!module) continue;
        m_registry[ModuleRegistryName(slot)] = module;
        module->Start();
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    platform::SetTimer(m_window, timer::kRealtimeReport, m_parts.reportTimerPeriodMs);
    platform::SetTimer(m_window, timer::kReportActions, m_parts.reportTimerPeriodMs);
}

void CZELCRoot::Shutdown() {
    if (m_window) {
        platform::KillTimer(m_window, timer::kRealtimeReport);
        platform::KillTimer(m_window, timer::kReportActions);
    }
    for (auto it = kModuleStartOrder.rbegin(); it != kModuleStartOrder.rend(); ++it) {
        if (auto& module = m_modules[SlotIndex(*it)]) module->Stop();
    }
    for (auto it = kModuleStartOrder.rbegin(); it != kModuleStartOrder.rend(); ++it) {
        if (auto* worker = dynamic_cast<CThreadObject*>(m_modules[SlotIndex(*it)].get()))
            worker->StopThread();
    }
    // What the stopping modules asked of the root on their way out (the
    // last QoS report) is done before its parts go; the loop has ended.
    if (m_window) platform::ServeQueuedMessages(m_window);
    m_registry.clear();
    if (m_netClient) m_netClient->FinishWithin(kLastRequestsBudget);
    m_netClient.reset();
    m_qosClient.reset();
    for (auto it = kModuleStartOrder.rbegin(); it != kModuleStartOrder.rend(); ++it)
        m_modules[SlotIndex(*it)].reset();
    CEventHub::Instance().Forget(this);
    if (m_window) platform::DestroyWindow(std::exchange(m_window, nullptr));
}

void CZELCRoot::OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) {
    PostPayload(m_window, msg::kRootRequest, payload);
}

IModule* CZELCRoot::GetModule(const std::string& registryName) const {
    auto it = m_registry.find(registryName);
    return it == m_registry.end() ? nullptr : it->second;
}

void CZELCRoot::PublishFromUi(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    CEventHub::Instance().Publish(payload);
}

void CZELCRoot::HandleRequest(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    if (!payload) return;
    if (IsNetworkRequest(payload->id)) {
        if (m_netClient) m_netClient->PostRequest(payload);
    } else if (payload->id == ev::kXqosReport) {
        // The result goes out under 0x340E with the record, for whoever wants it.
        const int result = m_qosClient ? m_qosClient->Send(payload) : 0;
        if (m_qosClient) {
            std::shared_ptr<CBasicCallBackInfo> done(payload->Clone());
            done->id = ev::kXqosReportDone;
            done->code = result;
            PublishFromUi(done);
        }
    }
}

void CZELCRoot::HandleTimer(platform::UINT_PTR timerId) {
    if (timerId == timer::kRealtimeReport) {
        CEventHub::Instance().Publish(MakeEvent<ev::kRealtimeReportPolicyRequest>());
    } else if (timerId == timer::kReportActions) {
        CEventHub::Instance().Publish(MakeEvent<ev::kReportActionsRequest>());
    }
}

platform::LRESULT CZELCRoot::HandleMessage(platform::UINT msg, platform::WPARAM wParam,
                                           platform::LPARAM, bool& handled) {
    switch (msg) {
        case msg::kPublishFromUi:
            if (auto payload = TakePayload(wParam)) PublishFromUi(payload);
            return 0;
        case msg::kRootRequest:
            if (auto payload = TakePayload(wParam)) HandleRequest(payload);
            return 0;
        case platform::WM_TIMER:
            HandleTimer(wParam);
            return 0;
        default:
            handled = false;
            return 0;
    }
}

}  // namespace ferrovane
