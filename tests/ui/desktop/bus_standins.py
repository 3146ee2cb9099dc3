"""Stand-ins of the desktop's services on a private session bus, for the tray
suite: a StatusNotifierWatcher (org.kde.StatusNotifierWatcher), a
notification service (org.freedesktop.Notifications) and the desktop
portal's Inhibit (org.freedesktop.portal.Desktop). Each records what it was
asked, one JSON line per event with a monotonic time, in the log file.

    python3 bus_standins.py LOG [watcher] [notifications] [portal]

The bus is the one in DBUS_SESSION_BUS_ADDRESS. A test asks a notification
to be clicked through the stand-in's own method
org.ferrovane.Test.InvokeAction(u id) (the service emits ActionInvoked).
SIGTERM ends it.
"""

import json
import signal
import sys
import time

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
 <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
 <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
 <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
 <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
 <property name="ProtocolVersion" type="i" access="read"/>
 <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
 <method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
 </method>
 <method name="CloseNotification"><arg type="u" direction="in"/></method>
 <method name="GetCapabilities"><arg type="as" direction="out"/></method>
 <method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  <arg type="s" direction="out"/>
 </method>
 <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
 <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
 <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface>
<interface name="org.ferrovane.Test">
 <method name="InvokeAction"><arg type="u" direction="in"/></method>
 <method name="InvokeNamedAction">
  <arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
 </method>
</interface></node>"""

PORTAL_XML = """<node><interface name="org.freedesktop.portal.Inhibit">
 <method name="Inhibit">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="a{sv}" direction="in"/>
  <arg type="o" direction="out"/>
 </method>
</interface></node>"""

REQUEST_XML = """<node><interface name="org.freedesktop.portal.Request">
 <method name="Close"/>
</interface></node>"""


class StandIns:
    def __init__(self, log_path, services):
        self.log = open(log_path, "a", buffering=1)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.items = []
        self.next_id = 0
        self.requests = {}  # handle -> (registration id, sender)
        self.keep = []
        if "watcher" in services:
            self.serve(
                WATCHER_XML, "/StatusNotifierWatcher", self.on_watcher, self.watcher_property
            )
            self.own("org.kde.StatusNotifierWatcher")
        if "notifications" in services:
            self.serve(NOTIFICATIONS_XML, "/org/freedesktop/Notifications", self.on_notifications)
            self.own("org.freedesktop.Notifications")
        if "portal" in services:
            self.serve(PORTAL_XML, "/org/freedesktop/portal/desktop", self.on_portal)
            self.own("org.freedesktop.portal.Desktop")
            # An inhibition also ends when its holder leaves the bus.
            self.bus.signal_subscribe(
                "org.freedesktop.DBus",
                "org.freedesktop.DBus",
                "NameOwnerChanged",
                "/org/freedesktop/DBus",
                None,
                Gio.DBusSignalFlags.NONE,
                self.on_owner_changed,
            )
        self.record("ready")

    def record(self, event, **fields):
        fields.update(event=event, time=time.monotonic())
        self.log.write(json.dumps(fields, ensure_ascii=False) + "\n")

    def serve(self, xml, path, on_call, on_property=None):
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        for interface in node.interfaces:
            self.bus.register_object(path, interface, on_call, on_property, None)
        self.keep.append(node)
        return node

    def own(self, name):
        reply = self.bus.call_sync(
            "org.freedesktop.DBus",
            "/org/freedesktop/DBus",
            "org.freedesktop.DBus",
            "RequestName",
            GLib.Variant("(su)", (name, 4)),
            None,
            Gio.DBusCallFlags.NONE,
            2000,
            None,
        )
        if reply.unpack()[0] != 1:
            raise SystemExit("cannot own " + name)

    # org.kde.StatusNotifierWatcher
    def on_watcher(self, bus, sender, path, interface, method, args, invocation):
        if method == "RegisterStatusNotifierItem":
            service = args.unpack()[0]
            self.items.append(service)
            self.record("registered", service=service, sender=sender)
            bus.emit_signal(
                None,
                path,
                interface,
                "StatusNotifierItemRegistered",
                GLib.Variant("(s)", (service,)),
            )
        invocation.return_value(None)

    def watcher_property(self, bus, sender, path, interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", self.items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }.get(name)

    # org.freedesktop.Notifications
    def on_notifications(self, bus, sender, path, interface, method, args, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = args.unpack()
            self.next_id += 1
            self.record(
                "notify",
                id=self.next_id,
                app=app,
                replaces=replaces,
                summary=summary,
                body=body,
                actions=actions,
                sender=sender,
            )
            invocation.return_value(GLib.Variant("(u)", (self.next_id,)))
        elif method == "InvokeAction":
            bus.emit_signal(
                None,
                path,
                "org.freedesktop.Notifications",
                "ActionInvoked",
                GLib.Variant("(us)", (args.unpack()[0], "default")),
            )
            invocation.return_value(None)
        elif method == "InvokeNamedAction":
            # As a notification server does: the activation token first.
            note, action, token = args.unpack()
            bus.emit_signal(
                None,
                path,
                "org.freedesktop.Notifications",
                "ActivationToken",
                GLib.Variant("(us)", (note, token)),
            )
            bus.emit_signal(
                None,
                path,
                "org.freedesktop.Notifications",
                "ActionInvoked",
                GLib.Variant("(us)", (note, action)),
            )
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "ferrovane", "1", "1.2")))
        else:
            invocation.return_value(None)

    # org.freedesktop.portal.Inhibit and its requests
    def on_portal(self, bus, sender, path, interface, method, args, invocation):
        window, flags, options = args.unpack()
        self.next_id += 1
        handle = "/org/freedesktop/portal/desktop/request/%s/t%d" % (
            sender[1:].replace(".", "_"),
            self.next_id,
        )
        node = Gio.DBusNodeInfo.new_for_xml(REQUEST_XML)
        registration = bus.register_object(handle, node.interfaces[0], self.on_request, None, None)
        self.keep.append(node)
        self.requests[handle] = (registration, sender)
        self.record(
            "inhibit", handle=handle, flags=flags, reason=options.get("reason"), sender=sender
        )
        invocation.return_value(GLib.Variant("(o)", (handle,)))

    def on_request(self, bus, sender, path, interface, method, args, invocation):
        self.release(path, "closed")
        invocation.return_value(None)

    def release(self, handle, how):
        registration, _ = self.requests.pop(handle, (None, None))
        if registration is None:
            return
        self.bus.unregister_object(registration)
        self.record("uninhibit", handle=handle, how=how)

    def on_owner_changed(self, bus, sender, path, interface, signal_name, args):
        name, old, new = args.unpack()
        if old and not new:
            for handle, (_, holder) in list(self.requests.items()):
                if holder == name:
                    self.release(handle, "holder left")


def main():
    standins = StandIns(sys.argv[1], set(sys.argv[2:]))
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    standins.record("stopped")


if __name__ == "__main__":
    main()
