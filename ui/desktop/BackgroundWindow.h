// The main window out of sight while the download goes on, and back.
//
// The window is hidden (unmapped), never minimised: a minimised window
// cannot be brought back by the program under Wayland (xdg-shell has no
// un-minimise), and a desktop without a tray shows no way back at all.
// Without a tray icon a notification says that the download goes on, with
// the action "显示窗口"; that action, a second start and the tray menu's
// entry show the window again at once, with the activation token of
// whoever asked (xdg_activation_v1, or the X startup notification's id).
// While it is hidden the page's web process is ended; it loads again when
// the window is shown (CWebkitWnd::ShowPage).
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/UiTimer.h"
#include "ui/desktop/DesktopNotifier.h"

namespace COMMON {
class CNotifyIcon;
class CWebkitWnd;
}  // namespace COMMON

namespace Tarsk {

class CMainfrmWnd;

class CBackgroundWindow {
public:
    CBackgroundWindow() = default;
    ~CBackgroundWindow() = default;
    CBackgroundWindow(const CBackgroundWindow&) = delete;
    CBackgroundWindow& operator=(const CBackgroundWindow&) = delete;

    void SetWindows(CMainfrmWnd* mainWindow, COMMON::CWebkitWnd* webkitWindow) {
        m_main = mainWindow;
        m_webkit = webkitWindow;
    }
    void SetTrayIcon(const COMMON::CNotifyIcon* icon) { m_tray = icon; }

    // A tray host shows the icon: the way back is there.
    bool TrayShown() const;
    // Hides the window and its page; without a tray icon, says so.
    void PutAway();
    // A start into the tray: the window and its page were never shown. At a
    // login the tray host may come up after the program, so the icon has
    // kTrayWaitMs to appear before the notification says where the window is.
    void StartAway();
    static constexpr guint kTrayWaitMs = 10000;
    // Shows the window and its page again, brought forward with `token`
    // (empty: the window system's own rule).
    void Bring(const std::string& token);

private:
    void AnnounceWithoutTray();
    // Hidden to the tray, the window watches its way back: a tray host that
    // goes away (a panel restarted, the extension switched off) leaves the
    // notification as the way back.
    void WatchTray();
    void WaitForTray();

    CMainfrmWnd* m_main = nullptr;
    COMMON::CWebkitWnd* m_webkit = nullptr;
    const COMMON::CNotifyIcon* m_tray = nullptr;
    std::unique_ptr<COMMON::CDesktopNotifier> m_notifier;
    platform::CUiTimer m_trayWatch;
};

// One of the program's windows has the keyboard: the main window or a box
// over it (a notification then would tell the player what is in front of
// them).
bool ProgramInSight();

}  // namespace Tarsk
