// The tray icon. CNotifyIcon keeps the design's steps (add, modify, a retry
// on timer 201 of the base window every 800 ms, twelve attempts at most,
// remove) over whichever tray the desktop hosts (ITrayBackend):
// - a StatusNotifierItem over D-Bus when a StatusNotifierWatcher is on the
//   session bus (KDE Plasma, most panels, GNOME with its AppIndicator
//   extension; also under Wayland);
// - GtkStatusIcon when only an X tray (XEmbed) can host it.
// Both post the same callback messages and show the same menu (the skin's
// notifymenu). An add "fails" while no host shows the icon; after the last
// attempt the program runs without one, and the window is then hidden with
// a notification where it would go to the tray (IsEmbedded says which;
// CBackgroundWindow).
// CSysTrayController turns the icon's clicks into UI events and removes the
// icon when the application exits.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "core/CallBackInfo.h"
#include "core/EventSource.h"
#include "core/LogModule.h"
#include "platform/MessageWindow.h"

namespace COMMON {

inline constexpr platform::UINT_PTR kTrayRetryTimer = 201;
inline constexpr platform::UINT kTrayRetryMs = 800;
// The mouse messages the icon's callback carries in lParam.
inline constexpr platform::LPARAM kTrayLeftButtonUp = 514;
inline constexpr platform::LPARAM kTrayLeftDoubleClick = 515;
inline constexpr platform::LPARAM kTrayRightButtonDown = 516;
// The tray's menu, one file of the skin for every kind of tray.
inline constexpr const char* kNotifyMenuFile = "notifymenu/notifymenu.xml";

// The icon's record: window, icon id, flags, callback message, icon, tooltip.
struct NotifyIconData {
    platform::HWND window = nullptr;
    unsigned id = 1;
    unsigned flags = 7;  // message | icon | tip
    platform::UINT callbackMessage = 3573;
    GdkPixbuf* icon = nullptr;  // not owned
    std::string tip = "Ferrovane";
};

// One kind of tray. Clicks reach the record's window as callback messages;
// a choice in a menu the host shows itself goes to the menu handler.
class ITrayBackend {
public:
    virtual ~ITrayBackend() = default;
    // Puts the icon up or refreshes it; true while a host shows it.
    virtual bool Add() = 0;
    virtual void Remove() = 0;
    virtual bool IsShown() const = 0;
    // The tooltip: the record's tip, then `status` on a line of its own.
    virtual void SetStatus(const std::string& status) = 0;
    // The icon's place on the screen, where the host tells it.
    virtual bool Geometry(GdkRectangle& area) const = 0;
    virtual const char* Kind() const = 0;
};

using TrayMenuHandler = std::function<void(int index)>;

class CNotifyIcon {
public:
    CNotifyIcon(const NotifyIconData& data, platform::HWND timerWindow);
    ~CNotifyIcon();
    CNotifyIcon(const CNotifyIcon&) = delete;
    CNotifyIcon& operator=(const CNotifyIcon&) = delete;

    // Where the host's own menu sends the chosen item (the SNI menu).
    void SetMenuHandler(TrayMenuHandler handler) { m_menuHandler = std::move(handler); }

    bool Show();
    void Remove();
    void ShowWithRetry();

    bool WasShown() const { return m_shown; }
    // A tray host shows the icon now: the window may go to the tray.
    bool IsEmbedded() const;
    // Attempts of the current series (0 when none runs).
    static int RetryCount();
    // The icon's place on the screen while it is embedded.
    bool Geometry(GdkRectangle& area) const;
    // What the tooltip says under the title (the download's progress).
    void SetStatus(const std::string& status);
    const std::string& StatusText() const { return m_status; }
    // "sni", "xembed", or "none" before the first add / without a tray.
    const char* Kind() const;

private:
    bool Add();

    NotifyIconData m_data;
    platform::HWND m_timerWindow = nullptr;
    TrayMenuHandler m_menuHandler;
    std::unique_ptr<ITrayBackend> m_backend;
    bool m_shown = false;
    std::string m_status;
    ferrovane::CLogChannel m_log;
};

// The two kinds, for the factory in NotifyIcon.cpp.
std::unique_ptr<ITrayBackend> MakeStatusIconTray(const NotifyIconData& data);
// Null when no watcher is on the session bus.
std::unique_ptr<ITrayBackend> MakeStatusNotifierTray(const NotifyIconData& data,
                                                     TrayMenuHandler menuHandler);

class CSysTrayController : public ferrovane::CValidityMarker {
public:
    CSysTrayController();
    void Init(CNotifyIcon* icon, ferrovane::IEventSource* eventSource, platform::HWND baseWindow);

    void OnAppExitNotify(const std::shared_ptr<ferrovane::CBasicCallBackInfo>& payload);
    void OnTrayCallback(platform::WPARAM wParam, platform::LPARAM lParam);

private:
    CNotifyIcon* m_icon = nullptr;
    platform::HWND m_baseWindow = nullptr;
    ferrovane::IEventSource* m_eventSource = nullptr;
    ferrovane::CLogChannel m_log;
};

}  // namespace COMMON
