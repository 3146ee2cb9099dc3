#include "ui/desktop/SleepInhibitor.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

#include "ui/desktop/DesktopTexts.h"
#include "ui/desktop/SessionBus.h"

namespace COMMON {
namespace {
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr guint32 kPortalSuspend = 4;
constexpr int kCallMs = 2000;
// Giving back while quitting waits this long at most.
constexpr int kQuitCallMs = 500;

// The portal is usually started by the bus on the first call.
bool Activatable(GDBusConnection* bus, const char* name) {
    if (!bus) return false;
    if (BusNameHasOwner(bus, name)) return true;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallMs,
        nullptr, nullptr);
    if (!reply) return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    bool found = false;
    const gchar* one = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &one)) found = g_strcmp0(one, name) == 0;
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}
}  // namespace

CSleepInhibitor::CSleepInhibitor() : m_cancel(g_cancellable_new()) {}

CSleepInhibitor::~CSleepInhibitor() {
    m_wanted = false;
    GiveBack(true);
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
}

const char* CSleepInhibitor::Kind() const {
    switch (m_kind) {
        case Backend::Portal:
            return "portal";
        case Backend::Logind:
            return "logind";
        default:
            return "none";
    }
}

// Asked once, at the first inhibition.
void CSleepInhibitor::Choose() {
    if (m_kind != Backend::Unknown) return;
    m_kind = Backend::Absent;
    if (Activatable(SessionBus(), kPortal)) {
        m_kind = Backend::Portal;
        m_bus = SessionBus();
    } else if (BusNameHasOwner(SystemBus(), kLogind)) {
        m_kind = Backend::Logind;
        m_bus = SystemBus();
    }
}

void CSleepInhibitor::Set(bool inhibit) {
    if (inhibit == m_wanted) return;
    m_wanted = inhibit;
    if (inhibit) {
        Choose();
        if (!Held() && !m_pending) Take();
    } else {
        GiveBack(false);
    }
}

void CSleepInhibitor::Take() {
    if (m_kind == Backend::Portal) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "reason",
                              g_variant_new_string(platform::Tr(Tarsk::text::kInhibitReason)));
        m_pending = true;
        g_dbus_connection_call(m_bus, kPortal, kPortalPath, "org.freedesktop.portal.Inhibit",
                               "Inhibit", g_variant_new("(sua{sv})", "", kPortalSuspend, &options),
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, m_cancel,
                               OnPortalInhibited, this);
    } else if (m_kind == Backend::Logind) {
        m_pending = true;
        g_dbus_connection_call_with_unix_fd_list(
            m_bus, kLogind, kLogindPath, "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", "sleep", "Ferrovane", platform::Tr(Tarsk::text::kInhibitReason),
                          "block"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, m_cancel,
            OnLogindInhibited, this);
    }
}

void CSleepInhibitor::GiveBack(bool wait) {
    if (!m_portalHandle.empty()) {
        const std::string handle = std::exchange(m_portalHandle, std::string());
        if (wait) {
            if (GVariant* reply = g_dbus_connection_call_sync(
                    m_bus, kPortal, handle.c_str(), "org.freedesktop.portal.Request", "Close",
                    nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kQuitCallMs, nullptr, nullptr))
                g_variant_unref(reply);
        } else {
            g_dbus_connection_call(m_bus, kPortal, handle.c_str(), "org.freedesktop.portal.Request",
                                   "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs,
                                   nullptr, nullptr, nullptr);
        }
    }
    if (m_logindFd >= 0) close(std::exchange(m_logindFd, -1));
}

// A failed call is no longer pending, unless it was cancelled: then the
// inhibitor may be gone, and nothing of it is touched.
void CSleepInhibitor::NoteFailedReply(GError* error, gpointer self) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) static_cast<CSleepInhibitor*>(self)->m_pending = false;
}

void CSleepInhibitor::OnPortalInhibited(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (!reply) {
        NoteFailedReply(error, self);
        return;
    }
    auto* inhibitor = static_cast<CSleepInhibitor*>(self);
    inhibitor->m_pending = false;
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    inhibitor->m_portalHandle = handle;
    g_variant_unref(reply);
    if (!inhibitor->m_wanted) inhibitor->GiveBack(false);
}

void CSleepInhibitor::OnLogindInhibited(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(bus), &fds,
                                                                      result, &error);
    if (!reply) {
        NoteFailedReply(error, self);
        return;
    }
    auto* inhibitor = static_cast<CSleepInhibitor*>(self);
    inhibitor->m_pending = false;
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds) {
        inhibitor->m_logindFd = g_unix_fd_list_get(fds, index, nullptr);
        g_object_unref(fds);
    }
    if (!inhibitor->m_wanted) inhibitor->GiveBack(false);
}

}  // namespace COMMON
