#include "ui/desktop/NotifyIcon.h"

#include "core/EventIds.h"
#include "platform/DebugOutput.h"

// GtkStatusIcon is GTK 3's tray icon (deprecated for GTK 4, still the one
// that speaks the X tray protocol every tray host understands).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace COMMON {

using namespace ferrovane;

namespace {
int g_retryCount = 0;  // shared by the whole process, UI thread only
bool g_doubleClick = false;
}  // namespace

CNotifyIcon::CNotifyIcon(const NotifyIconData& data, platform::HWND timerWindow)
    : m_data(data), m_timerWindow(timerWindow), m_log("UIController") {}

CNotifyIcon::~CNotifyIcon() {
    if (m_timerWindow) platform::KillTimer(m_timerWindow, kTrayRetryTimer);
    if (m_icon) {
        g_signal_handlers_disconnect_by_data(m_icon, this);
        gtk_status_icon_set_visible(m_icon, FALSE);
        g_object_unref(m_icon);
    }
}

int CNotifyIcon::RetryCount() { return g_retryCount; }

bool CNotifyIcon::IsEmbedded() const {
    return m_icon && gtk_status_icon_get_visible(m_icon) && gtk_status_icon_is_embedded(m_icon);
}

// Embedding is the tray host's answer: the first add of a fresh icon is
// usually still unanswered, the retry 800 ms later finds it embedded.
bool CNotifyIcon::Add() {
    if (!m_icon) {
        m_icon = m_data.icon ? gtk_status_icon_new_from_pixbuf(m_data.icon)
                             : gtk_status_icon_new_from_icon_name("folder-download");
        gtk_status_icon_set_title(m_icon, m_data.tip.c_str());
        gtk_status_icon_set_name(m_icon, "ferrovane");
        g_signal_connect(m_icon, "activate", G_CALLBACK(OnActivate), this);
        g_signal_connect(m_icon, "button-press-event", G_CALLBACK(OnButtonPress), this);
        g_signal_connect(m_icon, "button-release-event", G_CALLBACK(OnButtonRelease), this);
        g_signal_connect(m_icon, "popup-menu", G_CALLBACK(OnPopupMenu), this);
    }
    gtk_status_icon_set_tooltip_text(m_icon, m_data.tip.c_str());
    gtk_status_icon_set_visible(m_icon, TRUE);
    return gtk_status_icon_is_embedded(m_icon);
}

bool CNotifyIcon::Show() {
    bool result = false;
    if (m_shown) {
        result = Add();  // a modify of a present icon
        if (!result) {
            LogText(m_log, "CNotifyIcon::Show Shell_NotifyIcon Modify operation failed.");
            result = Add();
            if (!result) LogText(m_log, "CNotifyIcon::Show Shell_NotifyIcon Add operation failed.");
        }
    } else {
        result = Add();
        if (!result) LogText(m_log, "CNotifyIcon::Show Shell_NotifyIcon Add operation failed.");
    }
    m_shown = true;
    return result;
}

void CNotifyIcon::Remove() {
    LogText(m_log, "CNotifyIcon::Remove");
    if (m_icon) gtk_status_icon_set_visible(m_icon, FALSE);
}

// The count is tested before it grows: twelve attempts at most, the first
// one included; then the timer stops and a later call starts afresh.
void CNotifyIcon::ShowWithRetry() {
    if (Show() || g_retryCount > 10) {
        platform::KillTimer(m_timerWindow, kTrayRetryTimer);
        g_retryCount = 0;
        return;
    }
    LogText(m_log, "CNotifyIcon::ShowWithRetry() FALSE == Show()");
    platform::SetTimer(m_timerWindow, kTrayRetryTimer, kTrayRetryMs);
    ++g_retryCount;
}

bool CNotifyIcon::Geometry(GdkRectangle& area) const {
    if (!IsEmbedded()) return false;
    return gtk_status_icon_get_geometry(m_icon, nullptr, &area, nullptr);
}

void CNotifyIcon::OnActivate(GtkStatusIcon*, gpointer self) {
    auto* icon = static_cast<CNotifyIcon*>(self);
    platform::PostMessage(icon->m_data.window, icon->m_data.callbackMessage, icon->m_data.id,
                          kTrayLeftButtonUp);
}

// The left button as the design's mouse messages: a release is 514, the
// second press of a double click 515. GTK would activate the icon on every
// press, twice for a double click; the press is taken here instead.
gboolean CNotifyIcon::OnButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    if (event->button != 1) return FALSE;
    auto* icon = static_cast<CNotifyIcon*>(self);
    if (event->type == GDK_2BUTTON_PRESS)
        platform::PostMessage(icon->m_data.window, icon->m_data.callbackMessage, icon->m_data.id,
                              kTrayLeftDoubleClick);
    return TRUE;
}

gboolean CNotifyIcon::OnButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    if (event->button != 1) return FALSE;
    auto* icon = static_cast<CNotifyIcon*>(self);
    platform::PostMessage(icon->m_data.window, icon->m_data.callbackMessage, icon->m_data.id,
                          kTrayLeftButtonUp);
    return TRUE;
}

void CNotifyIcon::OnPopupMenu(GtkStatusIcon*, guint, guint, gpointer self) {
    auto* icon = static_cast<CNotifyIcon*>(self);
    platform::PostMessage(icon->m_data.window, icon->m_data.callbackMessage, icon->m_data.id,
                          kTrayRightButtonDown);
}

CSysTrayController::CSysTrayController() : m_log("UIController") {}

void CSysTrayController::Init(CNotifyIcon* icon, IEventSource* eventSource,
                              platform::HWND baseWindow) {
    if (!icon) {
        LogText(m_log, "CSysTrayController::Init (Icon is Null)");
        return;
    }
    if (!eventSource) {
        LogText(m_log, "CSysTrayController::Init (EventSource is Null)");
        return;
    }
    if (!baseWindow) {
        LogText(m_log, "CSysTrayController::Init (BaseWnd is Null)");
        return;
    }
    m_icon = icon;
    m_eventSource = eventSource;
    m_baseWindow = baseWindow;
    eventSource->RegisterModuleHandler(ev::kAppExitNotify, this,
                                       &CSysTrayController::OnAppExitNotify);
    eventSource->RegisterUIHandler(ui::kTrayCallback, this, &CSysTrayController::OnTrayCallback);
}

void CSysTrayController::OnAppExitNotify(const std::shared_ptr<CBasicCallBackInfo>& payload) {
    if (!payload) return;
    platform::OutputDebugString("CSysTrayController::OnAppExitNotify");
    m_icon->Remove();
}

// A double click shows the window once, on the first release.
void CSysTrayController::OnTrayCallback(platform::WPARAM, platform::LPARAM lParam) {
    if (!m_baseWindow) return;
    switch (lParam) {
        case kTrayLeftButtonUp:
            if (g_doubleClick) {
                g_doubleClick = false;
                return;
            }
            platform::PostMessage(m_baseWindow, ui::kShowMainWindow, 0, 0);
            break;
        case kTrayLeftDoubleClick:
            g_doubleClick = true;
            break;
        case kTrayRightButtonDown:
            platform::PostMessage(m_baseWindow, ui::kTrayRightClick, 0, 0);
            break;
        default:
            break;
    }
}

}  // namespace COMMON

G_GNUC_END_IGNORE_DEPRECATIONS
