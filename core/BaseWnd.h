// The hidden base window: the UI thread's anchor of the bus. It is the UI
// bridge of the hub (module events for controllers arrive as message 6126),
// the event source in which controllers register their handlers, and the
// window every UI event (3525 … 3584) is posted to. Creating it creates and
// starts the module root, then the front end's controllers, then UiStart.
#pragma once

#include <functional>
#include <memory>

#include "core/EventHub.h"
#include "core/EventSource.h"
#include "core/ZELCRoot.h"
#include "platform/MessageWindow.h"

namespace Tarsk {

class CBaseWnd : public ferrovane::IEventReceiver, public ferrovane::IEventSource {
public:
    // Creates the front end's controllers (the UI controller manager) once the
    // modules have started; it registers its own handlers on the base window.
    using FrontEndFactory = std::function<void(CBaseWnd& baseWindow)>;
    // Offered every WM_TIMER of the base window (the manager's timer hook).
    using TimerHook = std::function<void(platform::UINT_PTR timerId)>;

    CBaseWnd() = default;
    ~CBaseWnd() override;
    CBaseWnd(const CBaseWnd&) = delete;
    CBaseWnd& operator=(const CBaseWnd&) = delete;

    // The base window of this process (null before Create and after destruction).
    static CBaseWnd* Instance();

    // Window, root, hub bridges, StartUp, front end, then UiStart (3525).
    bool Create(ferrovane::CRootParts rootParts, const FrontEndFactory& frontEnd);
    // Orderly exit: the root and its modules first, then the window.
    void Destroy();

    void SetTimerHook(TimerHook hook) { m_timerHook = std::move(hook); }
    // The front end's controller manager, owned from now on: it goes right
    // after the modules, before the window (Destroy).
    void AdoptFrontEnd(std::shared_ptr<void> manager) { m_frontEnd = std::move(manager); }

    // Clones the payload and posts 6126 to the base window.
    void OnEvent(std::shared_ptr<ferrovane::CBasicCallBackInfo> payload) override;

    platform::HWND GetHWND() const { return m_window; }
    ferrovane::CZELCRoot* Root() const { return m_root.get(); }

    platform::LRESULT HandleMessage(platform::UINT msg, platform::WPARAM wParam,
                                    platform::LPARAM lParam, bool& handled);

private:
    platform::HWND m_window = nullptr;
    std::unique_ptr<ferrovane::CZELCRoot> m_root;
    std::shared_ptr<void> m_frontEnd;
    TimerHook m_timerHook;
};

}  // namespace Tarsk
