"""A stand-in of NetworkManager's main object on the D-Bus system bus that
DBUS_SYSTEM_BUS_ADDRESS names (a private bus of the test's own): the three
properties GIO's network monitor reads (State, Connectivity, Metered), and a
method of the test's own, org.ferrovane.Test.SetMetered(u), that changes
Metered and announces it as NetworkManager does (PropertiesChanged).

    python3 network_manager_standin.py [METERED]

METERED is NetworkManager's number (1 yes, 2 no, 3 guessed yes, 4 guessed
no; 4 by default). Prints "ready" once it owns its name; SIGTERM ends it.
"""

import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
XML = """<node>
<interface name="org.freedesktop.NetworkManager">
 <property name="State" type="u" access="read"/>
 <property name="Connectivity" type="u" access="read"/>
 <property name="Metered" type="u" access="read"/>
</interface>
<interface name="org.ferrovane.Test">
 <method name="SetMetered"><arg type="u" direction="in"/></method>
</interface></node>"""

STATE_CONNECTED_GLOBAL = 70
CONNECTIVITY_FULL = 4


class NetworkManager:
    def __init__(self, connection, metered):
        self.connection = connection
        self.metered = metered
        for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
            connection.register_object(PATH, interface, self.call, self.get, None)

    def get(self, connection, sender, path, interface, name):
        values = {
            "State": STATE_CONNECTED_GLOBAL,
            "Connectivity": CONNECTIVITY_FULL,
            "Metered": self.metered,
        }
        return GLib.Variant("u", values[name])

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        (self.metered,) = parameters.unpack()
        changed = {"Metered": GLib.Variant("u", self.metered)}
        connection.emit_signal(
            None,
            PATH,
            "org.freedesktop.DBus.Properties",
            "PropertiesChanged",
            GLib.Variant("(sa{sv}as)", (NAME, changed, [])),
        )
        invocation.return_value(None)


def main():
    metered = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    NetworkManager(connection, metered)

    def owned(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE, owned, None)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
