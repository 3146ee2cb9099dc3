// Desktop notifications (org.freedesktop.Notifications on the session bus).
// A notification replaces the previous one of this run; its default action
// ("打开主界面", what a click on the bubble does) and an extra action the
// caller may name ("显示窗口") call the activation handler, with the
// activation token the service sent for it (ActivationToken, empty when
// none). Without a notification service nothing is shown.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace COMMON {

class CDesktopNotifier {
public:
    using ActivateHandler = std::function<void(const std::string& token)>;
    explicit CDesktopNotifier(ActivateHandler onActivate);
    ~CDesktopNotifier();
    CDesktopNotifier(const CDesktopNotifier&) = delete;
    CDesktopNotifier& operator=(const CDesktopNotifier&) = delete;

    // `showAction`: the label of a button besides the default action.
    void Notify(const std::string& summary, const std::string& body,
                const std::string& showAction = {});
    // Notifications sent (the service answered with an id).
    unsigned Sent() const { return m_sent; }

private:
    static void OnNotified(GObject* bus, GAsyncResult* result, gpointer self);
    static void OnActionInvoked(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer self);

    GDBusConnection* m_bus = nullptr;  // borrowed
    GCancellable* m_cancel = nullptr;
    static void OnActivationToken(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer self);

    ActivateHandler m_onActivate;
    guint m_subscription = 0;
    guint m_tokenSubscription = 0;
    std::string m_token;  // sent for m_lastId just before its action
    guint32 m_lastId = 0;
    unsigned m_sent = 0;
};

}  // namespace COMMON
