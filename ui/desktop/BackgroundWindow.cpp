#include "ui/desktop/BackgroundWindow.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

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

CBackgroundWindow::~CBackgroundWindow() { StopTrayWatch(); }

void CBackgroundWindow::StopTrayWatch() {
    if (m_trayWatch) g_source_remove(m_trayWatch);
    m_trayWatch = 0;
}

gboolean CBackgroundWindow::OnTrayWatch(gpointer self) {
    auto* background = static_cast<CBackgroundWindow*>(self);
    if (background->TrayShown()) return G_SOURCE_CONTINUE;
    background->m_trayWatch = 0;
    background->AnnounceWithoutTray();
    return G_SOURCE_REMOVE;
}

gboolean CBackgroundWindow::OnTrayWait(gpointer self) {
    auto* background = static_cast<CBackgroundWindow*>(self);
    if (background->TrayShown()) {
        background->m_trayWatch = g_timeout_add_seconds(1, OnTrayWatch, background);
        return G_SOURCE_REMOVE;
    }
    if (g_get_monotonic_time() < background->m_trayWaitEnd) return G_SOURCE_CONTINUE;
    background->m_trayWatch = 0;
    background->AnnounceWithoutTray();
    return G_SOURCE_REMOVE;
}

bool CBackgroundWindow::TrayShown() const { return m_tray && m_tray->IsEmbedded(); }

void CBackgroundWindow::PutAway() {
    if (!m_main) return;
    m_main->ShowWindow(false);
    if (m_webkit) m_webkit->ShowPage(false);
    StopTrayWatch();
    if (TrayShown())
        m_trayWatch = g_timeout_add_seconds(1, OnTrayWatch, this);
    else
        AnnounceWithoutTray();
}

void CBackgroundWindow::StartAway() {
    if (!m_main) return;
    platform::OutputDebugString("started into the tray: no window, no page until it is opened");
    if (m_webkit) m_webkit->ShowPage(false);
    StopTrayWatch();
    m_trayWaitEnd = g_get_monotonic_time() + static_cast<gint64>(kTrayWaitMs) * 1000;
    m_trayWatch = g_timeout_add(250, OnTrayWait, this);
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
    StopTrayWatch();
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
