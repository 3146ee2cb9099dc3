#include "ui/desktop/SessionBus.h"

#include <cstdlib>
#include <filesystem>

namespace COMMON {
namespace {

// Every call on the bus answers within this or counts as no answer.
constexpr int kBusCallMs = 1000;

bool HasAddress(GBusType type) {
    if (type == G_BUS_TYPE_SYSTEM) {
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (address && *address) return true;
        std::error_code error;
        return std::filesystem::exists("/run/dbus/system_bus_socket", error);
    }
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime && *runtime &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

GDBusConnection* Connect(GBusType type) {
    if (!HasAddress(type)) return nullptr;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
    if (error) g_error_free(error);
    // The process goes on when the bus goes away.
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

}  // namespace

GDBusConnection* SessionBus() {
    static GDBusConnection* bus = Connect(G_BUS_TYPE_SESSION);
    return bus;
}

GDBusConnection* SystemBus() {
    static GDBusConnection* bus = Connect(G_BUS_TYPE_SYSTEM);
    return bus;
}

bool BusNameHasOwner(GDBusConnection* bus, const char* name) {
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        kBusCallMs, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace COMMON
