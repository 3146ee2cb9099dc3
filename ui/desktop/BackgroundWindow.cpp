#include "ui/desktop/BackgroundWindow.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <chrono>

#include "core/EventHub.h"
#include "core/EventIds.h"
#include "core/Events.h"
#include "platform/DebugOutput.h"
#include "ui/desktop/DesktopTexts.h"
#include "ui/desktop/MainfrmWnd.h"
#include "ui/desktop/NotifyIcon.h"
#include "ui/desktop/WebkitWnd.h"

namespace Tarsk {

using namespace ferrovane;

// Once a second while the icon is shown; when it goes, the notification.
void CBackgroundWindow::WatchTray() {
    m_trayWatch.Start(1, [this] {
        if (TrayShown()) return true;
        AnnounceWithoutTray();
        return false;
    });
}

// Every quarter second until the icon is shown (then watched as above) or
// the wait is over (then the notification).
void CBackgroundWindow::WaitForTray() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTrayWaitMs);
    m_trayWatch.Start(std::chrono::milliseconds(250), [this, end] {
        if (TrayShown()) {
            WatchTray();
            return false;
        }
        if (std::chrono::steady_clock::now() < end) return true;
        AnnounceWithoutTray();
        return false;
    });
}

bool CBackgroundWindow::TrayShown() const { return m_tray && m_tray->IsEmbedded(); }

void CBackgroundWindow::PutAway() {
    if (!m_main) return;
    m_main->ShowWindow(false);
    if (m_webkit) m_webkit->ShowPage(false);
    m_trayWatch.Stop();
    if (TrayShown())
        WatchTray();
    else
        AnnounceWithoutTray();
}

void CBackgroundWindow::StartAway() {
    if (!m_main) return;
    platform::OutputDebugString("started into the tray: no window, no page until it is opened");
    if (m_webkit) m_webkit->ShowPage(false);
    WaitForTray();
}

void CBackgroundWindow::AnnounceWithoutTray() {
    platform::OutputDebugString("no tray icon shown: the window is hidden, a notification says so");
    // The action comes back as a second start does, on the UI thread.
    if (!m_notifier)
        m_notifier = std::make_unique<COMMON::CDesktopNotifier>([](const std::string& token) {
            CEventHub::Instance().PostToUI(MakeEvent<ev::kActivateInstance>(token));
        });
    m_notifier->Notify(platform::Tr(text::kNotifyBackgroundSummary),
                       platform::Tr(text::kNotifyBackgroundBody),
                       platform::Tr(text::kNotifyShowWindowAction));
}

void CBackgroundWindow::Bring(const std::string& token) {
    m_trayWatch.Stop();
    if (!m_main) return;
    GtkWindow* window = m_main->GetGtkWindow();
    if (window && !token.empty()) {
#ifdef GDK_WINDOWING_WAYLAND
        // GDK hands the display's token to xdg_activation_v1 at the next focus.
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        if (GDK_IS_WAYLAND_DISPLAY(display))
            gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
        gtk_window_set_startup_id(window, token.c_str());
    }
    // The page's load first: its web process starts while the window maps.
    if (m_webkit) m_webkit->ShowPage(true);
    if (m_main->IsIconic()) m_main->PostMessage(skinlib::WM_SYSCOMMAND, skinlib::SC_RESTORE, 0);
    m_main->ShowWindow(true);
}

bool ProgramInSight() {
    GList* windows = gtk_window_list_toplevels();
    bool inSight = false;
    for (GList* item = windows; item && !inSight; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (!gtk_widget_get_mapped(GTK_WIDGET(window)) || !gtk_window_is_active(window)) continue;
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        inSight = !surface || !(gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
    }
    g_list_free(windows);
    return inSight;
}

}  // namespace Tarsk
