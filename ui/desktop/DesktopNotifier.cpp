#include "ui/desktop/DesktopNotifier.h"

#include <utility>

#include "ui/desktop/DesktopTexts.h"
#include "ui/desktop/SessionBus.h"

namespace COMMON {
namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kCallMs = 2000;
constexpr const char* kShowActionKey = "show";
}  // namespace

CDesktopNotifier::CDesktopNotifier(ActivateHandler onActivate)
    : m_bus(SessionBus()), m_cancel(g_cancellable_new()), m_onActivate(std::move(onActivate)) {
    if (!m_bus) return;
    m_subscription = g_dbus_connection_signal_subscribe(m_bus, kService, kService, "ActionInvoked",
                                                        kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        OnActionInvoked, this, nullptr);
    m_tokenSubscription = g_dbus_connection_signal_subscribe(
        m_bus, kService, kService, "ActivationToken", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        OnActivationToken, this, nullptr);
}

CDesktopNotifier::~CDesktopNotifier() {
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
    if (m_bus && m_subscription) g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
    if (m_bus && m_tokenSubscription)
        g_dbus_connection_signal_unsubscribe(m_bus, m_tokenSubscription);
}

void CDesktopNotifier::Notify(const std::string& summary, const std::string& body,
                              const std::string& showAction) {
    if (!m_bus) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", platform::Tr(Tarsk::text::kNotifyShowAction));
    if (!showAction.empty()) {
        g_variant_builder_add(&actions, "s", kShowActionKey);
        g_variant_builder_add(&actions, "s", showAction.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string("org.ferrovane.Ferrovane"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    // The service answers asynchronously: the window goes on meanwhile.
    g_dbus_connection_call(
        m_bus, kService, kPath, kService, "Notify",
        g_variant_new("(susssasa{sv}i)", "Ferrovane", m_lastId, "org.ferrovane.Ferrovane",
                      summary.c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, m_cancel, OnNotified, this);
}

void CDesktopNotifier::OnNotified(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
        // A cancelled call belongs to a notifier that is gone.
        g_error_free(error);
        return;
    }
    auto* notifier = static_cast<CDesktopNotifier*>(self);
    g_variant_get(reply, "(u)", &notifier->m_lastId);
    g_variant_unref(reply);
    ++notifier->m_sent;
}

void CDesktopNotifier::OnActionInvoked(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar*, GVariant* parameters, gpointer self) {
    auto* notifier = static_cast<CDesktopNotifier*>(self);
    guint32 id = 0;
    const gchar* action = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const bool ours = id != 0 && id == notifier->m_lastId;
    const bool shows = g_strcmp0(action, "default") == 0 || g_strcmp0(action, kShowActionKey) == 0;
    std::string token = std::exchange(notifier->m_token, {});
    if (ours && shows && notifier->m_onActivate) notifier->m_onActivate(token);
}

// Sent by the service just before ActionInvoked: the token lets the window
// come forward under Wayland's activation rules.
void CDesktopNotifier::OnActivationToken(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar*, GVariant* parameters, gpointer self) {
    auto* notifier = static_cast<CDesktopNotifier*>(self);
    guint32 id = 0;
    const gchar* token = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    g_variant_get(parameters, "(u&s)", &id, &token);
    if (id != 0 && id == notifier->m_lastId) notifier->m_token = token ? token : "";
}

}  // namespace COMMON
