/*
 * Sets up the hidden message window that carries bus traffic on the UI thread and routes its
 * messages. Create registers the process-wide instance, builds and starts the module root with
 * this object as the hub's UI bridge, then runs the front end and UiStart. Module events come back
 * in as posted payloads and are dispatched as module events.
 */
#include "core/BaseWnd.h"

#include <atomic>
#include <utility>

#include "core/EventIds.h"
#include "core/Events.h"
#include "core/PayloadMessage.h"

namespace Tarsk {
namespace {

std::atomic<CBaseWnd*> g_baseWindow{nullptr};

}  // namespace

using namespace ferrovane;

CBaseWnd::~CBaseWnd() { Destroy(); }

CBaseWnd* CBaseWnd::Instance() { return g_baseWindow.load(); }

bool CBaseWnd::Create(CRootParts rootParts, const FrontEndFactory& frontEnd) {
    // A second Create on the same object returns false and leaves the existing window and root
    // alone.
    if (m_window) return false;
    m_window = platform::CreateMessageWindow(
        [this](platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam,
               bool& handled) { return HandleMessage(msg, wParam, lParam, handled); },
        "BaseWnd");
    g_baseWindow = this;

    m_root = std::make_unique<CZELCRoot>(std::move(rootParts));
    CEventHub::Instance().SetBridges(m_root.get(), this);
    m_root->StartUp();

    if (frontEnd) frontEnd(*this);
    DispatchUIEvent(ui::kUiStart, 0, 0);
    return true;
}

void CBaseWnd::Destroy() {
    m_root.reset();
    m_timerHook = nullptr;
    m_frontEnd.reset();
    CEventHub::Instance().Forget(this);
    // std::exchange nulls the handle first, so the destructor's repeated Destroy never destroys
    // the window twice.
    if (m_window) platform::DestroyWindow(std::exchange(m_window, nullptr));
    CBaseWnd* self = this;
    // Clears the global only while it still names this object, so destroying another base window
    // leaves the registered one in place.
    g_baseWindow.compare_exchange_strong(self, nullptr);
}

void CBaseWnd::OnEvent(std::shared_ptr<CBasicCallBackInfo> payload) {
    PostPayload(m_window, msg::kDispatchToUi, payload);
}

platform::LRESULT CBaseWnd::HandleMessage(platform::UINT msg, platform::WPARAM wParam,
                                          platform::LPARAM lParam, bool& handled) {
    if (msg >= ui::kFirst && msg <= ui::kLast) {
        DispatchUIEvent(msg, wParam, lParam);
        return 0;
    }
    switch (msg) {
        case msg::kDispatchToUi:
            if (auto payload = TakePayload(wParam)) DispatchModuleEvent(payload->id, payload);
            return 0;
        case msg::kActivateInstance:
            DispatchModuleEvent(ev::kActivateInstance, MakeEvent<ev::kActivateInstance>());
            return 0;
        case platform::WM_TIMER:
            if (m_timerHook) m_timerHook(wParam);
            return 0;
        default:
            // Reports the message as not consumed here.
            handled = false;
            return 0;
    }
}

}  // namespace Tarsk
