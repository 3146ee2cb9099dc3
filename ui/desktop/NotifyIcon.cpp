#include "ui/desktop/NotifyIcon.h"

#include <gdk/gdkx.h>

#include "core/EventIds.h"
#include "platform/DebugOutput.h"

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
}

int CNotifyIcon::RetryCount() { return g_retryCount; }

bool CNotifyIcon::IsEmbedded() const { return m_backend && m_backend->IsShown(); }

const char* CNotifyIcon::Kind() const { return m_backend ? m_backend->Kind() : "none"; }

// The kind is chosen at the first add: a watcher on the session bus takes
// the icon, else the X tray. Without either (Wayland, no watcher) every add
// looks for a watcher again (a panel that starts after the program) and
// the retries run out as without a tray host.
bool CNotifyIcon::Add() {
    if (!m_backend) {
        m_backend = MakeStatusNotifierTray(m_data, m_menuHandler);
        if (!m_backend && GDK_IS_X11_DISPLAY(gdk_display_get_default()))
            m_backend = MakeStatusIconTray(m_data);
        if (m_backend) {
            LogText(m_log, std::string("CNotifyIcon tray: ") + m_backend->Kind());
            if (!m_status.empty()) m_backend->SetStatus(m_status);
        }
    }
    return m_backend && m_backend->Add();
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
    if (m_backend) m_backend->Remove();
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
    return IsEmbedded() && m_backend->Geometry(area);
}

void CNotifyIcon::SetStatus(const std::string& status) {
    if (status == m_status) return;
    m_status = status;
    if (m_backend) m_backend->SetStatus(status);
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
