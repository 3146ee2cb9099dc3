// The desktop's controller manager: it makes the tray icon, the main window,
// the web view window and the hidden download window, initialises the
// controllers (main, tray, download, exit dialog, login window) when the UI starts, shows the
// windows and the tray icon, serves the tray's retry timer (201) and ends the message loop on the
// application exit.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "core/EventSource.h"
#include "core/LogModule.h"
#include "download/DownloadController.h"
#include "download/DownloadWnd.h"
#include "ui/common/LanGame.h"
#include "ui/desktop/BackgroundLimit.h"
#include "ui/desktop/DesktopPresence.h"
#include "ui/desktop/DesktopShare.h"
#include "ui/desktop/ExitController.h"
#include "ui/desktop/LoginController.h"
#include "ui/desktop/MainFrmController.h"
#include "ui/desktop/MainfrmWnd.h"
#include "ui/desktop/NotifyIcon.h"
#include "ui/desktop/ScheduleNote.h"
#include "ui/desktop/SettingController.h"
#include "ui/desktop/WebkitWnd.h"

namespace Tarsk {

class CUIControllerMgr : public ferrovane::CValidityMarker {
public:
    CUIControllerMgr(GdkPixbuf* icon, platform::HWND parent, ferrovane::IEventSource* eventSource,
                     platform::HWND eventWindow, skinlib::UILIB_RESOURCETYPE resourceType,
                     std::string archive);
    ~CUIControllerMgr();
    CUIControllerMgr(const CUIControllerMgr&) = delete;
    CUIControllerMgr& operator=(const CUIControllerMgr&) = delete;

    // Makes the icon and the three windows, none shown.
    void OnCreate();
    // The start shows the tray icon only (the session's autostart entry):
    // the window and its page wait until the player opens them.
    void SetStartInTray(bool startInTray) { m_startInTray = startInTray; }
    void OnUiStart(platform::WPARAM, platform::LPARAM);
    void OnAppExitNotify(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    // The display is gone: the engine stops the running file where it is
    // (its partial file and the last progress stay for the next start).
    void StopDownloadAtOnce();
    // The base window's WM_TIMER hook; true when the timer was the manager's.
    bool OnTimer(platform::UINT_PTR timerId);

    CMainfrmWnd* MainWindow() const { return m_mainWnd.get(); }
    COMMON::CWebkitWnd* WebkitWindow() const { return m_webkitWnd.get(); }
    COMMON::CNotifyIcon* TrayIcon() const { return m_trayIcon.get(); }
    CMainFrmController& MainController() { return m_mainController; }
    COMMON::CSettingController& SettingController() { return m_settingController; }
    CDesktopPresence& Presence() { return m_presence; }
    const CDesktopShare& Share() const { return m_share; }
    COMMON::CDownloadWnd& DownloadWindow() { return m_downloadWnd; }
    COMMON::CExitController& ExitController() { return m_exitController; }
    COMMON::CLoginController& LoginController() { return m_loginController; }
    // Why the skin could not be used (empty when it could).
    const std::string& SkinError() const { return m_skinError; }
    int ExitCode() const { return m_exitCode; }

private:
    void OnConfigurationSettled(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    // The window, its page and the tray icon, once this program owns the
    // configuration.
    void ShowAtStart();

    GdkPixbuf* m_icon = nullptr;
    platform::HWND m_parent = nullptr;
    ferrovane::IEventSource* m_eventSource = nullptr;
    platform::HWND m_eventWindow = nullptr;
    skinlib::UILIB_RESOURCETYPE m_resourceType;
    std::string m_archive;

    std::unique_ptr<COMMON::CNotifyIcon> m_trayIcon;
    std::unique_ptr<CMainfrmWnd> m_mainWnd;
    std::unique_ptr<COMMON::CWebkitWnd> m_webkitWnd;
    COMMON::CDownloadWnd m_downloadWnd;

    CMainFrmController m_mainController;
    COMMON::CSysTrayController m_trayController;
    // Machines of the local network that share the game (the player's setting).
    ferrovane::CLanHelpers m_helpers;
    COMMON::CDownloadController m_downloadController;
    COMMON::CExitController m_exitController;
    COMMON::CLoginController m_loginController;
    COMMON::CSettingController m_settingController;
    CDesktopPresence m_presence;
    CBackgroundLimit m_backgroundLimit;
    // The game shared on the local network (the player's setting).
    CDesktopShare m_share;
    CScheduleNote m_scheduleNote;
    bool m_initialised = false;
    bool m_shownAtStart = false;
    bool m_startInTray = false;
    std::string m_skinError;
    int m_exitCode = 0;
    ferrovane::CLogChannel m_log;
};

}  // namespace Tarsk
