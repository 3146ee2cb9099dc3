// Desktop notifications (org.freedesktop.Notifications on the session bus).
// A notification replaces the previous one of this run; its default action
// ("打开主界面", what a click on the bubble does) calls the activation
// handler. Without a notification service nothing is shown.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace COMMON {

class CDesktopNotifier {
public:
    explicit CDesktopNotifier(std::function<void()> onActivate);
    ~CDesktopNotifier();
    CDesktopNotifier(const CDesktopNotifier&) = delete;
    CDesktopNotifier& operator=(const CDesktopNotifier&) = delete;

    void Notify(const std::string& summary, const std::string& body);
    // Notifications sent (the service answered with an id).
    unsigned Sent() const { return m_sent; }

private:
    static void OnNotified(GObject* bus, GAsyncResult* result, gpointer self);
    static void OnActionInvoked(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer self);

    GDBusConnection* m_bus = nullptr;  // borrowed
    GCancellable* m_cancel = nullptr;
    std::function<void()> m_onActivate;
    guint m_subscription = 0;
    guint32 m_lastId = 0;
    unsigned m_sent = 0;
};

}  // namespace COMMON
