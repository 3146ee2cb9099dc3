// The tray icon on GtkStatusIcon. An add "fails" while no tray host has
// embedded the icon (none under a bare X server): ShowWithRetry then tries
// again on timer 201 of the base window every 800 ms, twelve attempts at
// most, and the program runs without a tray icon after that.
// CSysTrayController turns the icon's clicks into UI events and removes the
// icon when the application exits.
#pragma once

#include <gtk/gtk.h>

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

// The icon's record: window, icon id, flags, callback message, icon, tooltip.
struct NotifyIconData {
    platform::HWND window = nullptr;
    unsigned id = 1;
    unsigned flags = 7;  // message | icon | tip
    platform::UINT callbackMessage = 3573;
    GdkPixbuf* icon = nullptr;  // not owned
    std::string tip = "Ferrovane";
};

class CNotifyIcon {
public:
    CNotifyIcon(const NotifyIconData& data, platform::HWND timerWindow);
    ~CNotifyIcon();
    CNotifyIcon(const CNotifyIcon&) = delete;
    CNotifyIcon& operator=(const CNotifyIcon&) = delete;

    bool Show();
    void Remove();
    void ShowWithRetry();

    bool WasShown() const { return m_shown; }
    bool IsEmbedded() const;
    // Attempts of the current series (0 when none runs).
    static int RetryCount();
    // The icon's place on the screen while it is embedded.
    bool Geometry(GdkRectangle& area) const;
    GtkStatusIcon* StatusIcon() const { return m_icon; }

private:
    bool Add();
    static void OnActivate(GtkStatusIcon*, gpointer self);
    static gboolean OnButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void OnPopupMenu(GtkStatusIcon*, guint, guint, gpointer self);

    NotifyIconData m_data;
    platform::HWND m_timerWindow = nullptr;
    GtkStatusIcon* m_icon = nullptr;
    bool m_shown = false;
    ferrovane::CLogChannel m_log;
};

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
