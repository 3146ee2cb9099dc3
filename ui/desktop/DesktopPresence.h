// What the desktop learns of the download while the window may be out of
// sight: the tray icon's tooltip follows the progress, a notification says
// that the download completed or failed while the window was hidden,
// minimised or without the focus (activating it shows the window), and
// the machine does not suspend while files are being downloaded; the
// tooltip also says when the game is shared on the local network.
// It follows the state the main window shows (CMainFrmController::Shown),
// looked at once a second and right after the events that change it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "platform/UiTimer.h"
#include "ui/common/ShownState.h"
#include "ui/desktop/DesktopNotifier.h"
#include "ui/desktop/SleepInhibitor.h"

namespace COMMON {
class CNotifyIcon;
}

namespace Tarsk {

class CMainFrmController;
class CMainfrmWnd;

class CDesktopPresence : public ferrovane::CValidityMarker {
public:
    CDesktopPresence() = default;
    ~CDesktopPresence();
    CDesktopPresence(const CDesktopPresence&) = delete;
    CDesktopPresence& operator=(const CDesktopPresence&) = delete;

    void Init(ferrovane::IEventSource* eventSource, CMainFrmController* controller,
              CMainfrmWnd* window, COMMON::CNotifyIcon* icon);

    // The game is shared on the local network now: the tooltip says so.
    void SetSharing(std::function<bool()> sharing) { m_sharing = std::move(sharing); }

    bool Inhibited() const { return m_inhibitor && m_inhibitor->Held(); }
    const char* InhibitKind() const { return m_inhibitor ? m_inhibitor->Kind() : "none"; }
    unsigned NotificationsSent() const { return m_notifier ? m_notifier->Sent() : 0; }

private:
    using PayloadPtr = std::shared_ptr<ferrovane::CBasicCallBackInfo>;
    void OnStatistic(const PayloadPtr& payload);
    void OnModuleEvent(const PayloadPtr&) { Soon(); }
    void OnUiEvent(platform::WPARAM, platform::LPARAM) { Soon(); }
    void OnAppExitNotify(const PayloadPtr& payload);
    // After the other handlers of the same event have run.
    void Soon();
    void Update();
    bool WindowOutOfSight() const;
    std::string TrayStatus(ferrovane::display::ShownState shown) const;
    static gboolean OnIdle(gpointer self);

    CMainFrmController* m_controller = nullptr;
    CMainfrmWnd* m_window = nullptr;
    COMMON::CNotifyIcon* m_icon = nullptr;
    std::function<bool()> m_sharing;
    std::unique_ptr<COMMON::CDesktopNotifier> m_notifier;
    std::unique_ptr<COMMON::CSleepInhibitor> m_inhibitor;
    ferrovane::display::ShownState m_last = ferrovane::display::ShownState::Start;
    bool m_known = false;
    bool m_exiting = false;
    int m_perMille = -1;  // bytes, of the last statistic
    platform::CUiTimer m_tick;
    guint m_idle = 0;
};

}  // namespace Tarsk
