"""The tray, the notifications and the suspend inhibition on a private D-Bus
session bus, with stand-ins of the desktop's services (bus_standins.py): a
StatusNotifierWatcher, a notification service and the desktop portal's
Inhibit. The test plays the tray host: it reads the item's tooltip and
menu and calls Activate and the menu's items over the bus, as a panel
does. Without a watcher and without an X tray, closing the window and
"后台继续下载" hide it (never minimise it: under Wayland nothing brings a
minimised window back) with a notification whose action "显示窗口", like a
second start, shows it again at once (a small window manager of the test's
own, wm_standin.py, manages the window as a real one would).

Run by ctest with FERROVANE_BIN and FERROVANE_ARTIFACTS.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from gi.repository import Gio, GLib

import desktop_harness as h
import privatebus
from test_desktop import ARTIFACTS, DesktopTest, MapWatch

STANDINS = os.path.join(h.HERE, "bus_standins.py")
WM_STANDIN = os.path.join(h.HERE, "wm_standin.py")
MENU = ["打开主界面", "校验游戏文件", "退出"]
# Bytes per second of the throttled file, over all the connections the
# engine opens: the download lasts while the test looks at it.
SLOW = 256 * 1024


class PrivateBus:
    """A session bus of the test's own (dbus-daemon), and the stand-ins on it."""

    def __init__(self, work, services):
        self.bus = privatebus.PrivateBus()
        self.address = self.bus.address
        self.log_path = os.path.join(work, "bus-standins.log")
        self.standins = None
        if services:
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
            self.standins = subprocess.Popen(
                [sys.executable, STANDINS, self.log_path, *services], env=env
            )
            h.wait_for(lambda: self.events("ready"), 10, what="the stand-ins on the bus")
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None,
            None,
        )

    def events(self, kind=None):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            lines = [json.loads(line) for line in f if line.endswith("\n")]
        return [e for e in lines if kind is None or e["event"] == kind]

    def call(self, service, path, interface, method, args=None, reply=None):
        answer = self.connection.call_sync(
            service,
            path,
            interface,
            method,
            args,
            GLib.VariantType(reply) if reply else None,
            Gio.DBusCallFlags.NONE,
            5000,
            None,
        )
        return answer.unpack() if answer is not None else None

    def property(self, service, path, interface, name):
        return self.call(
            service,
            path,
            "org.freedesktop.DBus.Properties",
            "Get",
            GLib.Variant("(ss)", (interface, name)),
            "(v)",
        )[0]

    def stop(self):
        self.connection.close_sync(None)
        if self.standins:
            h.stop_process(self.standins)
        self.bus.stop()


class BusTest(DesktopTest):
    with_tray = False
    services = ()

    def setUp(self):
        super().setUp()
        self.bus = PrivateBus(self.work, self.services)
        self.addCleanup(self.bus.stop)
        self.player.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle_total": SLOW}}})

    def focus_window(self, process):
        """Gives the main window the input focus, as a click on it would."""
        window = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "ferrovane"],
            env=dict(os.environ, DISPLAY=self.x.display),
            capture_output=True,
            text=True,
        ).stdout.split()
        for one in window:
            subprocess.run(
                ["xdotool", "windowfocus", one],
                env=dict(os.environ, DISPLAY=self.x.display),
                stderr=subprocess.DEVNULL,
            )
        return self.wait(process, lambda s: s["window"]["active"], "the window focused", 10)


class StatusNotifier(BusTest):
    services = ("watcher", "notifications", "portal")

    def item(self):
        return self.bus.events("registered")[-1]["service"]

    def activate(self):
        """What a panel does when the icon is clicked."""
        self.bus.call(
            self.item(),
            "/StatusNotifierItem",
            "org.kde.StatusNotifierItem",
            "Activate",
            GLib.Variant("(ii)", (0, 0)),
        )

    def tooltip(self):
        return self.bus.property(
            self.item(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip"
        )

    def menu(self):
        revision, (root, properties, children) = self.bus.call(
            self.item(),
            "/MenuBar",
            "com.canonical.dbusmenu",
            "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])),
            "(u(ia{sv}av))",
        )
        return [(child[0], child[1]["label"]) for child in children]

    def test_the_item_registers_shows_progress_and_brings_the_window_back(self):
        process, _ = self.start()
        h.wait_for(lambda: self.bus.events("registered"), 15, what="the item registered")
        self.wait(
            process,
            lambda s: s["tray"]["kind"] == "sni" and s["tray"]["embedded"],
            "the item shown",
        )
        self.assertEqual(self.tooltip()[2], "Ferrovane")
        menu = self.menu()
        self.assertEqual([label for _, label in menu], MENU)

        # Downloading in sight: the tooltip follows the progress, one
        # inhibition is taken, and nothing is notified.
        self.focus_window(process)
        self.click(process, "download")
        h.wait_for(
            lambda: self.tooltip()[3].startswith("正在下载 ") and self.tooltip()[3].endswith("%"),
            15,
            what="the progress in the tooltip",
        )
        h.wait_for(lambda: self.bus.events("inhibit"), 10, what="the inhibition")
        self.assertEqual(self.bus.events("inhibit")[0]["flags"] & 4, 4, "suspend is inhibited")

        # Closed: the window goes to the tray; Activate brings it back.
        self.click(process, "close")
        self.wait(process, lambda s: not s["window"]["visible"], "the window in the tray")
        self.activate()
        self.wait(process, lambda s: s["window"]["visible"], "the window back after Activate")

        # Hidden again when the download completes: one notification, and
        # the inhibition is given back; clicking the notification shows the window.
        self.click(process, "close")
        self.wait(process, lambda s: not s["window"]["visible"], "the window in the tray again")
        self.lift_throttle()
        self.wait(process, lambda s: s["shown"] == "complete", "the download complete", 60)
        h.wait_for(lambda: self.bus.events("notify"), 10, what="the notification")
        notes = self.bus.events("notify")
        self.assertEqual([n["summary"] for n in notes], ["下载完成"])
        self.assertIn("default", notes[0]["actions"])
        h.wait_for(lambda: self.bus.events("uninhibit"), 10, what="the inhibition given back")
        self.assertEqual(len(self.bus.events("inhibit")), 1)
        h.wait_for(lambda: self.tooltip()[3] == "下载完成", 5, what="the tooltip of the end")
        self.bus.call(
            "org.freedesktop.Notifications",
            "/org/freedesktop/Notifications",
            "org.ferrovane.Test",
            "InvokeAction",
            GLib.Variant("(u)", (notes[0]["id"],)),
        )
        self.wait(
            process, lambda s: s["window"]["visible"], "the window back from the notification"
        )

        # The menu's quit, chosen in the host's menu: complete, so it quits.
        quit_id = next(i for i, label in menu if label == "退出")
        self.bus.call(
            self.item(),
            "/MenuBar",
            "com.canonical.dbusmenu",
            "Event",
            GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("s", ""), 0)),
        )
        self.assertEqual(self.wait_exit(process), 0)
        self.assertEqual(len(self.bus.events("notify")), 1)

    def test_a_start_into_the_tray_shows_the_icon_alone_until_it_is_activated(self):
        watch = MapWatch(self.x.display, self.work)
        self.addCleanup(watch.stop)
        process = self.player.start("--tray")
        self.wait(
            process,
            lambda s: s["tray"]["kind"] == "sni" and s["tray"]["embedded"],
            "the item shown",
        )
        HiddenWithoutTray.started_into_the_tray(self, process, watch)
        self.activate()
        HiddenWithoutTray.shown_with_its_page(self, process, "by Activate")
        self.assertEqual(self.bus.events("notify"), [], "the icon was the way to the window")
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)

    def still_downloading(self, process):
        HiddenWithoutTray.still_downloading(self, process)

    def test_a_download_that_ends_in_sight_is_not_notified(self):
        h.server_control(self.player.server, {"clear_rules": True})
        process, _ = self.start()
        self.wait(process, lambda s: s["tray"]["embedded"], "the item shown")
        self.focus_window(process)
        self.click(process, "download")
        self.wait(process, lambda s: s["shown"] == "complete", "the download complete", 60)
        # The state is looked at once a second: past that, still nothing.
        time.sleep(1.5)
        self.assertTrue(self.player.state(process)["window"]["active"])
        self.assertEqual(self.bus.events("notify"), [])
        self.assertEqual(len(self.bus.events("inhibit")), len(self.bus.events("uninhibit")))
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)

    def lift_throttle(self):
        h.server_control(self.player.server, {"clear_rules": True})

    def test_a_failure_out_of_sight_is_notified_and_pausing_gives_the_inhibition_back(self):
        process, _ = self.start()
        self.wait(process, lambda s: s["tray"]["embedded"], "the item shown")
        self.focus_window(process)
        self.click(process, "download")
        h.wait_for(lambda: self.bus.events("inhibit"), 10, what="the inhibition")
        self.click(process, "pause")
        h.wait_for(
            lambda: self.bus.events("uninhibit"), 10, what="paused: the inhibition given back"
        )
        self.click(process, "continue")
        h.wait_for(lambda: len(self.bus.events("inhibit")) == 2, 10, what="a new inhibition")

        # The download folder goes away while the window is in the tray: a
        # plain file in its place, nothing more can be written.
        self.click(process, "close")
        self.wait(process, lambda s: not s["window"]["visible"], "the window in the tray")
        shutil.rmtree(self.player.downloads)
        with open(self.player.downloads.rstrip("/"), "w") as f:
            f.write("not a folder")
        h.server_control(self.player.server, {"clear_rules": True})
        self.wait(process, lambda s: s["shown"] == "error", "the error", 60)
        h.wait_for(lambda: self.bus.events("notify"), 10, what="the notification")
        self.assertEqual([n["summary"] for n in self.bus.events("notify")], ["下载失败"])
        h.wait_for(
            lambda: len(self.bus.events("uninhibit")) == 2, 10, what="the inhibition given back"
        )
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)


class HiddenWithoutTray:
    """What a window without a tray goes through: hidden with a notification,
    shown again by a second start or by the notification's action."""

    def started_into_the_tray(self, process, watch):
        """A start with --tray (the session's autostart entry): the download
        goes on, and nothing of the program was mapped, no page loaded."""
        self.wait(process, lambda s: s["shown"] == "downloading", "downloading from the start")
        watch.caught_up()
        self.assertNotIn("MapNotify", [kind for kind, _, _ in watch.events()], "nothing mapped")
        state = self.player.state(process)
        self.assertFalse(state["window"]["visible"] or state["page"]["visible"])
        self.assertFalse(
            {"WebKitWebProces", "WebKitNetworkPr"} & set(h.children(process.pid).values()),
            "no page loaded, nor WebKit's network process, before the window is first shown",
        )

    def shown_with_its_page(self, process, how):
        self.wait(
            process,
            lambda s: s["window"]["visible"] and s["page"]["visible"],
            "the window and its page shown " + how,
            20,
        )
        h.wait_for(
            lambda: "WebKitWebProces" in set(h.children(process.pid).values()),
            20,
            what="the page's web process",
        )
        self.still_downloading(process)

    def hidden_with_a_notification(self, process, before):
        """The window unmapped, the page's web process gone, one more
        notification (after the `before` ones) that offers the window;
        returns that notification."""
        state = self.wait(process, lambda s: not s["window"]["visible"], "the window hidden")
        self.assertFalse(state["window"]["iconified"], "hidden, not minimised")
        # Light in the background: the page's web process is gone, and
        # WebKit's network process with it.
        self.assertTrue(state["page"]["process_ended"])
        h.wait_for(
            lambda: not {"WebKitWebProces", "WebKitNetworkPr"}
            & set(h.children(process.pid).values()),
            10,
            what="the web and network processes gone while hidden",
        )
        notes = h.wait_for(
            lambda: self.bus.events("notify")[before:], 10, what="the background notification"
        )
        self.assertEqual([n["summary"] for n in notes], ["下载在后台继续"])
        self.assertIn("显示窗口", notes[0]["body"])
        actions = notes[0]["actions"]
        self.assertEqual(dict(zip(actions[::2], actions[1::2]))["show"], "显示窗口")
        return notes[0]

    def still_downloading(self, process):
        state = self.wait(process, lambda s: s["shown"] == "downloading", "still downloading")
        got = state["controls"]["pgress"]["value2"]
        self.wait(
            process, lambda s: s["controls"]["pgress"]["value2"] > got, "the download going on"
        )

    def shown_by_a_second_start(self, process):
        """A second start (with its launcher's activation token) shows the
        window and exits; the download goes on. (How fast, from the second
        start to the window: bench/ui/ui_bench.py --background.)"""
        second = self.player.start()
        self.wait(
            process,
            lambda s: s["window"]["visible"] and not s["window"]["iconified"],
            "the window shown by the second start",
            20,
        )
        self.assertEqual(second.wait(timeout=30), 0)
        self.still_downloading(process)

    def put_away(self, process):
        """ "后台继续下载" in the exit dialog; returns the notification."""
        before = len(self.bus.events("notify"))
        self.keep_downloading(process)
        return self.hidden_with_a_notification(process, before)

    def invoke_show(self, note):
        """The notification's "显示窗口", as the notification service sends it."""
        self.bus.call(
            "org.freedesktop.Notifications",
            "/org/freedesktop/Notifications",
            "org.ferrovane.Test",
            "InvokeNamedAction",
            GLib.Variant("(uss)", (note["id"], "show", "ferrovane-test-token")),
        )

    def shown_by_the_notification(self, process, note):
        self.invoke_show(note)
        self.wait(
            process,
            lambda s: s["window"]["visible"] and s["page"]["visible"],
            "the window shown by the notification's action",
            10,
        )
        self.still_downloading(process)


class NoTrayAtAll(BusTest, HiddenWithoutTray):
    """Without a watcher and without an X tray the window is hidden, never
    minimised; a notification says that the download goes on, and a second
    start or the notification's action shows it again at once. Closing it
    asks whether to quit."""

    services = ("notifications",)
    files = [("game.pak1", 16 * h.MiB), ("readme.txt", 1000)]

    def setUp(self):
        super().setUp()
        env = dict(os.environ, DISPLAY=self.x.display)
        self.wm = subprocess.Popen(
            [sys.executable, WM_STANDIN], env=env, stdout=subprocess.PIPE, text=True
        )
        self.addCleanup(self.wm.stdout.close)
        self.addCleanup(h.stop_process, self.wm)
        self.assertEqual(self.wm.stdout.readline().strip(), "managing")

    def exit_dialog(self, process):
        return self.wait(
            process,
            lambda s: s["exit"] and s["exit"]["controls"]["confirm"]["rect"],
            "the exit dialog",
            10,
        )["exit"]["controls"]

    def keep_downloading(self, process):
        self.click(process, "close")
        h.click_rect(self.x.display, self.exit_dialog(process)["confirm"]["rect"])

    def test_keep_downloading_hides_and_a_second_start_or_the_notification_shows(self):
        """The close button is the way out when no tray offers a quit."""
        process, _ = self.start()
        self.click(process, "download")
        self.wait(process, lambda s: s["shown"] == "downloading", "downloading")
        self.assertEqual(self.player.state(process)["tray"]["embedded"], False)
        self.put_away(process)
        self.player.env["DESKTOP_STARTUP_ID"] = "ferrovane-test-second-start_TIME0"
        self.shown_by_a_second_start(process)
        del self.player.env["DESKTOP_STARTUP_ID"]

        # Back from the background with its limit in force: the line says
        # why it is slow; "恢复全速" lifts the limit with one click.
        state = self.wait(process, lambda s: h.visible(s, "limitnote"), "the limit said")
        self.assertEqual(state["controls"]["limitnote"]["text"], "后台模式限速 100KB/S")
        self.click(process, "fullspeed", state)
        self.wait(
            process,
            lambda s: not h.visible(s, "limitnote") and not h.visible(s, "fullspeed"),
            "the line gone with the limit",
        )
        h.wait_for(
            lambda: h.reg_db(self.player)["setting"]["download_limit"] == "0",
            15,
            what="no limit stored",
        )
        speed = re.compile(r"^(\d+)KB/S")
        self.wait(
            process,
            lambda s: int((speed.match(s["controls"]["speeddetail"]["text"] or "") or [0, 0])[1])
            > 150,
            "faster than the background's 100KB/S",
        )

        # Hidden again: the notification's "显示窗口" shows it, the page again.
        self.shown_by_the_notification(process, self.put_away(process))

        # Closed again, and this time quit from the dialog.
        self.click(process, "close")
        controls = self.exit_dialog(process)
        h.click_rect(self.x.display, controls["quitdirect"]["rect"])
        self.wait(
            process, lambda s: s["exit"]["controls"]["quitdirect"]["selected"], "quit now chosen"
        )
        h.click_rect(self.x.display, controls["confirm"]["rect"])
        self.assertEqual(self.wait_exit(process), 0)

    def test_a_start_into_the_tray_without_one_says_where_the_window_is(self):
        """Without a tray the notification comes once the icon had its time
        to appear (a panel may start after the program at a login)."""
        watch = MapWatch(self.x.display, self.work)
        self.addCleanup(watch.stop)
        process = self.player.start("--tray")
        note = h.wait_for(
            lambda: self.bus.events("notify"), 30, what="the notification without a tray"
        )[0]
        self.assertEqual(note["summary"], "下载在后台继续")
        self.started_into_the_tray(process, watch)
        self.invoke_show(note)
        self.shown_with_its_page(process, "by the notification's action")
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)

    def test_a_tray_that_goes_away_while_hidden_leaves_the_notification(self):
        watcher = PrivateBusWatcher(self.bus, self.work)
        self.addCleanup(watcher.stop)
        process, _ = self.start()
        self.wait(
            process,
            lambda s: s["tray"]["kind"] == "sni" and s["tray"]["embedded"],
            "the item shown",
        )
        self.click(process, "download")
        self.wait(process, lambda s: s["shown"] == "downloading", "downloading")
        before = len(self.bus.events("notify"))
        self.click(process, "close")
        self.wait(process, lambda s: not s["window"]["visible"], "hidden to the tray")
        self.assertEqual(self.bus.events("notify")[before:], [], "the icon is the way back")
        watcher.stop()
        self.shown_by_the_notification(process, self.hidden_with_a_notification(process, before))
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)

    def test_keep_downloading_hides_once_the_watcher_is_gone(self):
        watcher = PrivateBusWatcher(self.bus, self.work)
        self.addCleanup(watcher.stop)
        process, _ = self.start()
        self.wait(
            process,
            lambda s: s["tray"]["kind"] == "sni" and s["tray"]["embedded"],
            "the item shown",
        )
        self.click(process, "download")
        self.wait(process, lambda s: s["shown"] == "downloading", "downloading")
        # The menu's quit opens the exit dialog; the panel then goes away.
        service = watcher.service()
        layout = self.bus.call(
            service,
            "/MenuBar",
            "com.canonical.dbusmenu",
            "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])),
            "(u(ia{sv}av))",
        )[1]
        quit_id = next(child[0] for child in layout[2] if child[1]["label"] == "退出")
        self.bus.call(
            service,
            "/MenuBar",
            "com.canonical.dbusmenu",
            "Event",
            GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("s", ""), 0)),
        )
        state = self.wait(
            process,
            lambda s: s["exit"] and s["exit"]["controls"]["confirm"]["rect"],
            "the exit dialog",
            10,
        )
        watcher.stop()
        self.wait(process, lambda s: not s["tray"]["embedded"], "the item without its host")
        before = len(self.bus.events("notify"))
        h.click_rect(self.x.display, state["exit"]["controls"]["confirm"]["rect"])
        self.hidden_with_a_notification(process, before)
        self.shown_by_a_second_start(process)
        self.put_away(process)
        self.shown_by_a_second_start(process)
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)


class WaylandWithoutWatcher(unittest.TestCase, HiddenWithoutTray):
    """Weston (headless) with a session bus that has no StatusNotifierWatcher:
    GNOME without the AppIndicator extension. Buttons are pressed through
    the test build's action hook (Wayland takes no injected input)."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrovane-wayland-tray-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.weston = h.Weston(self.work)
        self.addCleanup(self.weston.stop)
        self.page = h.PageServer()
        self.addCleanup(self.page.stop)
        self.player = h.Player(
            self.work, [("game.pak1", 16 * h.MiB), ("readme.txt", 1000)], self.page.host
        )
        self.addCleanup(self.player.stop)
        self.bus = PrivateBus(self.work, ("notifications",))
        self.addCleanup(self.bus.stop)
        self.player.env.update(
            self.weston.client_environment(),
            GDK_BACKEND="wayland",
            DBUS_SESSION_BUS_ADDRESS=self.bus.address,
        )
        self.player.env["XDG_RUNTIME_DIR"] = os.path.join(self.work, "runtime")
        self.player.env.pop("DISPLAY", None)
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle_total": SLOW}}})

    def wait(self, process, condition, what, timeout=30):
        return self.player.wait_state(process, condition, timeout, what)

    def keep_downloading(self, process):
        self.player.act(process, "click main close")
        self.wait(process, lambda s: s["exit"] and s["exit"]["visible"], "the exit dialog")
        self.player.act(process, "click exit confirm")

    def test_keep_downloading_hides_and_a_second_start_or_the_notification_shows(self):
        process = self.player.start()
        self.wait(
            process,
            lambda s: s.get("window", {}).get("visible") and s["controls"]["download"]["visible"],
            "the main window mapped",
        )
        self.player.act(process, "click main download")
        state = self.wait(process, lambda s: s["shown"] == "downloading", "downloading")
        self.assertFalse(state["tray"]["embedded"], "no watcher, no X tray: no icon")
        self.put_away(process)
        self.player.env["XDG_ACTIVATION_TOKEN"] = "ferrovane-test-activation"
        self.shown_by_a_second_start(process)
        del self.player.env["XDG_ACTIVATION_TOKEN"]
        self.shown_by_the_notification(process, self.put_away(process))
        process.terminate()
        self.assertEqual(process.wait(timeout=20), 0)


class XTrayHost(DesktopTest):
    """The X tray (trayer) without a session bus: GtkStatusIcon."""

    def test_a_start_says_nothing_on_standard_error_and_the_tooltip_leaves_the_menu_alone(self):
        stderr_path = os.path.join(self.work, "stderr.txt")
        process = h.start_logged(self.player, stderr_path)
        state = self.wait(
            process,
            lambda s: s.get("window", {}).get("visible")
            and s["tray"]["embedded"]
            and s["tray"]["rect"]
            and s["page"]["title"],
            "the window, the page and the icon",
        )
        self.assertEqual(state["tray"]["kind"], "xembed")
        # The icon is painted (more than trayer's one background colour).
        shot = os.path.join(self.work, "tray-icon.png")

        def icon_colours():
            h.screenshot(self.x.display, shot, state["tray"]["rect"])
            return int(
                subprocess.run(
                    ["convert", shot, "-format", "%k", "info:"],
                    capture_output=True,
                    text=True,
                    timeout=30,
                ).stdout
                or 0
            )

        try:
            h.wait_for(lambda: icon_colours() > 8, 10, interval=0.2, what="the tray icon painted")
        except TimeoutError:
            os.makedirs(ARTIFACTS, exist_ok=True)
            shutil.copy(shot, os.path.join(ARTIFACTS, "xtray-icon-unpainted.png"))
            raise

        # The pointer rests on the icon: its tooltip. The menu opens from the
        # same place: the tooltip goes and does not come back over it.
        x, y, w, hgt = state["tray"]["rect"]
        for attempt in range(3):
            # From off the icon onto it: a move GTK sees as the pointer arriving.
            cx, cy = h.device(x + w // 2, y + hgt // 2)
            subprocess.run(
                [
                    "xdotool",
                    "mousemove",
                    str(cx - 40),
                    str(cy - 40),
                    "sleep",
                    "0.1",
                    "mousemove",
                    str(cx),
                    str(cy),
                ],
                env=dict(os.environ, DISPLAY=self.x.display),
                check=True,
            )
            try:
                self.wait(process, lambda s: s["tray"]["tooltip_shown"], "the icon's tooltip", 4)
                break
            except TimeoutError:
                if attempt == 2:
                    raise
        state = self.open_tray_menu(process)
        # The menu stands on the icon (trayer is at the screen's bottom):
        # its bottom edge at the icon's top, across the icon's columns.
        items = state["menu"]
        left = min(i["rect"][0] for i in items)
        right = max(i["rect"][0] + i["rect"][2] for i in items)
        bottom = max(i["rect"][1] + i["rect"][3] for i in items)
        self.assertLess(abs(bottom - y), 12, "menu %s, icon %s" % (items, state["tray"]["rect"]))
        self.assertTrue(
            left < x + w and right > x, "menu %s, icon %s" % (items, state["tray"]["rect"])
        )
        for _ in range(10):
            state = self.player.state(process)
            self.assertTrue(state["menu"], "the menu stays open")
            self.assertFalse(state["tray"]["tooltip_shown"], "no tooltip over the menu")
            time.sleep(0.15)
        h.click_at(self.x.display, 5, 5)
        self.wait(process, lambda s: not s["menu"], "the menu closed")
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)
        with open(stderr_path, errors="replace") as f:
            said = [
                line for line in f if "CRITICAL" in line or "WARNING" in line or "-WARN" in line
            ]
        self.assertEqual(said, [])


class PrivateBusWatcher:
    """A StatusNotifierWatcher stand-in of its own, to be stopped mid-test."""

    def __init__(self, bus, work):
        self.log_path = os.path.join(work, "watcher.log")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.process = subprocess.Popen(
            [sys.executable, STANDINS, self.log_path, "watcher"], env=env
        )
        h.wait_for(lambda: self.events("ready"), 10, what="the watcher stand-in")

    def events(self, kind):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return [
                e for e in map(json.loads, (l for l in f if l.endswith("\n"))) if e["event"] == kind
            ]

    def service(self):
        return h.wait_for(lambda: self.events("registered"), 15, what="the item registered")[-1][
            "service"
        ]

    def stop(self):
        h.stop_process(self.process)


if __name__ == "__main__":
    unittest.main()
