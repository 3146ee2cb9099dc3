// The desktop's D-Bus connections, shared by the tray, the notifications and
// the suspend inhibition. A session without a bus address has no bus here:
// GIO would otherwise start a bus of its own (dbus-launch) that nobody
// serves.
#pragma once

#include <gio/gio.h>

#include <string>

namespace COMMON {

// The session bus, or null when the session has none (borrowed; lives
// for the whole process).
GDBusConnection* SessionBus();
// The system bus, or null (logind's inhibition lives there).
GDBusConnection* SystemBus();
// Whether `name` has an owner on `bus` now; asks with a short deadline.
bool BusNameHasOwner(GDBusConnection* bus, const char* name);

}  // namespace COMMON
