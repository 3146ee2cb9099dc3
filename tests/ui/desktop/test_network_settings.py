"""The settings window's choices of the network as a player meets them: the
speed schedule, downloading on a metered network, using machines of the
local network and sharing the game there; the game shared while the window
runs (served on the loopback, the tray's tooltip saying so) and the main
window's line of the schedule rule in force.

Each suite runs in a network namespace of its own (the test process and all
it starts: Xvfb, the file server, the program), with only loopback and a
veth pair of a private range: nothing the program shares or announces
reaches this machine's network. Needs root and ip (iproute2); skipped
otherwise.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder and
FERROVANE_ARTIFACTS at the folder that keeps screenshots of failures.
"""

import ctypes
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest
import urllib.error
import urllib.request

import desktop_harness as h
from test_desktop import ARTIFACTS
from test_settings import SettingsTest

CLONE_NEWNET = 0x40000000
DISCOVERY_PORT = 47121
# The address of a veth pair's end (both ends in the namespace): a private
# range, so the program announces the game there while it shares, and the
# broadcast comes back to this namespace's own listener.
LAN_ADDRESS = "192.168.77.1"
TCP_LISTEN = "0A"
CJK = re.compile("[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")

TEXTS = {
    "zh": {
        "meteredallowed": "在按流量计费的网络上也下载",
        "lanpeers": "从局域网中共享游戏的电脑下载",
        "lanshare": "在局域网中共享游戏",
        "tray": "正在局域网中共享游戏",
    },
    "en": {
        "meteredallowed": "Download on a metered network anyway",
        "lanpeers": "Download from computers on the local network",
        "lanshare": "Share the game on the local network",
        "tray": "Sharing the game on the local network",
    },
}
SWITCHES = {"meteredallowed": "metered_allowed", "lanpeers": "lan_peers", "lanshare": "lan_share"}

_namespace = {"entered": False, "reason": None, "lan": False}


def enter_own_network_namespace():
    """Moves this process (and whatever it starts afterwards) into a network
    namespace of its own, once: loopback up, and a veth pair with a private
    address when the kernel has them. None, or why it cannot."""
    if _namespace["entered"]:
        return _namespace["reason"]
    _namespace["entered"] = True
    if os.geteuid() != 0 or shutil.which("ip") is None:
        _namespace["reason"] = "needs root and ip (iproute2) for a network namespace of its own"
        return _namespace["reason"]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        _namespace["reason"] = "unshare: " + os.strerror(ctypes.get_errno())
        return _namespace["reason"]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    lan = [
        ["ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"],
        ["ip", "addr", "add", LAN_ADDRESS + "/24", "broadcast", "+", "dev", "lan0"],
        ["ip", "link", "set", "lan1", "up"],
        ["ip", "link", "set", "lan0", "up"],
    ]
    _namespace["lan"] = all(
        subprocess.run(step, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        for step in lan
    )
    return None


def listening_ports(pid):
    """The TCP ports the process itself listens on (its own sockets only)."""
    inodes = set()
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:[") : -1])
    ports = set()
    for table in ("tcp", "tcp6"):
        with open("/proc/%d/net/%s" % (pid, table)) as f:
            for line in f.read().splitlines()[1:]:
                fields = line.split()
                if fields[3] == TCP_LISTEN and fields[9] in inodes:
                    ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


class NetworkSettingsTest(SettingsTest):
    lang = "zh"

    @classmethod
    def setUpClass(cls):
        reason = enter_own_network_namespace()
        if reason:
            raise unittest.SkipTest(reason)
        super().setUpClass()

    def setUp(self):
        super().setUp()
        if self.lang == "en":
            self.player.env["LANG"] = "en_US.UTF-8"

    def set_schedule(self, process, text):
        self.press(process, "schedule")
        h.press_keys(self.x.display, "ctrl+a", "BackSpace")
        if text:
            h.type_text(self.x.display, text)
        self.wait_text(process, "schedule", text)

    def set_switch(self, process, name, on):
        if self.settings_controls(process)[name]["selected"] != on:
            self.press(process, name)
            self.wait_control(
                process, name, lambda c: c["selected"] == on, "%s to be %s" % (name, on)
            )

    def assert_shown(self, controls, case):
        self.assertEqual(controls["schedule"]["text"], case["schedule"])
        for name in SWITCHES:
            self.assertEqual(controls[name]["selected"], case[name], name)

    def wait_share(self, process, condition, what, timeout=30):
        return self.wait(process, lambda s: condition(s["share"]), what, timeout)


class NetworkChoices(NetworkSettingsTest):
    # Each case is typed and ticked in the window, saved, read back from
    # reg.db and shown again by the next window.
    CASES = [
        {
            "schedule": "01:00-07:00=unlimited,else=300",
            "meteredallowed": True,
            "lanpeers": False,
            "lanshare": True,
        },
        {
            "schedule": "22:00-06:30=100",
            "meteredallowed": True,
            "lanpeers": True,
            "lanshare": False,
        },
        {"schedule": "", "meteredallowed": False, "lanpeers": True, "lanshare": False},
        {
            "schedule": "09:00-17:00=50,17:00-09:00=unlimited",
            "meteredallowed": False,
            "lanpeers": False,
            "lanshare": True,
        },
    ]

    def test_the_choices_are_saved_to_reg_db_shown_again_and_kept_for_the_next_run(self):
        process, _ = self.start()
        controls = self.open_settings(process)["settings"]["controls"]
        # The defaults: no schedule, no metered downloads, peers used, nothing shared.
        self.assert_shown(
            controls,
            {"schedule": "", "meteredallowed": False, "lanpeers": True, "lanshare": False},
        )
        for name in SWITCHES:
            self.assertEqual(controls[name]["text"], TEXTS[self.lang][name])
        self.assertFalse(controls["scheduleerror"]["visible"])
        self.press(process, "cancel")
        self.wait(process, lambda s: s["settings"]["windows"] == 0, "the window to close", 10)

        for case in self.CASES:
            with self.subTest(case=case):
                self.open_settings(process)
                self.set_schedule(process, case["schedule"])
                for name in SWITCHES:
                    self.set_switch(process, name, case[name])
                self.save(process)
                stored = self.stored_setting()
                self.assertEqual(stored["speed_schedule"], case["schedule"])
                for name, key in SWITCHES.items():
                    self.assertEqual(stored[key], "1" if case[name] else "0", key)
                controls = self.open_settings(process)["settings"]["controls"]
                self.assert_shown(controls, case)
                self.press(process, "cancel")
                self.wait(process, lambda s: s["settings"]["windows"] == 0, "closed", 10)

        # The next run reads what the last save kept.
        last = self.CASES[-1]
        process.send_signal(signal.SIGTERM)
        self.wait_exit(process)
        process, _ = self.start()
        self.assert_shown(self.open_settings(process)["settings"]["controls"], last)

    def test_a_schedule_that_does_not_read_is_said_where_and_nothing_is_saved(self):
        process, _ = self.start()
        self.open_settings(process)
        self.set_switch(process, "meteredallowed", True)
        self.set_schedule(process, "01:00-25:00=300")
        self.press(process, "confirm")
        state = self.wait_control(
            process, "scheduleerror", lambda c: c["visible"] and c["text"], "the mistake said"
        )
        error = state["settings"]["controls"]["scheduleerror"]["text"]
        self.assertIn("01:00-25:00", error, "where the mistake is")
        if self.lang == "en":
            self.assertIsNone(CJK.search(error), error)
        else:
            self.assertIn("时间表", error)
        self.assertEqual(state["settings"]["windows"], 1, "the window stays open")
        stored = self.stored_setting()
        self.assertEqual(stored.get("speed_schedule", ""), "")
        self.assertNotEqual(stored.get("metered_allowed"), "1", "nothing of the window saved")
        # Typed again, the mistake goes; a right schedule saves.
        self.set_schedule(process, "01:00-07:00=300")
        self.wait_control(process, "scheduleerror", lambda c: not c["visible"], "the mistake gone")
        self.save(process)
        stored = self.stored_setting()
        self.assertEqual(stored["speed_schedule"], "01:00-07:00=300")
        self.assertEqual(stored["metered_allowed"], "1")


class NetworkChoicesInEnglish(NetworkChoices):
    lang = "en"


class SharingInTheWindow(NetworkSettingsTest):
    with_tray = True
    files = [("game.pak1", 2 * h.MiB)]

    def hear_announcement(self, timeout):
        """An announcement of the game on the veth end's broadcast, or None."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as listener:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("0.0.0.0", DISCOVERY_PORT))
            listener.settimeout(timeout)
            try:
                return listener.recvfrom(512)
            except socket.timeout:
                return None

    def test_sharing_serves_the_complete_game_on_the_local_side_and_stops_when_off(self):
        process, state = self.start()
        self.assertFalse(state["share"]["running"], "off by default")
        self.assertEqual(listening_ports(process.pid), set(), "nothing of ours listens")
        self.assertNotIn(TEXTS[self.lang]["tray"], state["tray"]["status"])

        # Switched on before anything is complete: nothing to share yet.
        self.open_settings(process)
        self.set_switch(process, "lanshare", True)
        self.save(process)
        self.assertEqual(self.stored_setting()["lan_share"], "1")
        self.assertFalse(self.player.state(process)["share"]["running"])

        # Once the game is complete it is shared, and the tooltip says so.
        self.click(process, "download")
        self.wait(process, lambda s: s["complete"], "the download to complete", 60)
        # Every file of the list (the game and its installer), each by its place.
        share = self.wait_share(
            process,
            lambda s: s["running"] and s["files"] == len(self.player.tasks),
            "the complete game shared",
        )["share"]
        self.wait(
            process,
            lambda s: TEXTS[self.lang]["tray"] in s["tray"]["status"],
            "the tooltip to say the game is shared",
            10,
        )
        self.assertEqual(listening_ports(process.pid), {share["port"]})
        url = "http://127.0.0.1:%d/ferrovane/%s/" % (share["port"], share["digest"])
        for place, (name, size, md5, _) in enumerate(self.player.tasks):
            with urllib.request.urlopen(url + str(place), timeout=30) as answer:
                body = answer.read()
            self.assertEqual((len(body), hashlib.md5(body).hexdigest()), (size, md5), name)
        # Only places of the list, never a path.
        with self.assertRaises(urllib.error.HTTPError):
            urllib.request.urlopen(url + "game.pak1", timeout=30)
        if _namespace["lan"]:
            # From the local network's own address too.
            lan_url = url.replace("127.0.0.1", LAN_ADDRESS) + "0"
            with urllib.request.urlopen(lan_url, timeout=30) as answer:
                self.assertEqual(hashlib.md5(answer.read()).hexdigest(), self.player.tasks[0][2])
            heard = self.hear_announcement(10)
            self.assertIsNotNone(heard, "announced on the local network")
            self.assertIn(("%s %d" % (share["digest"], share["port"])).encode(), heard[0])

        # Switched off: nothing listens, nothing is announced, the tooltip says nothing of it.
        self.open_settings(process)
        self.set_switch(process, "lanshare", False)
        self.save(process)
        self.wait_share(process, lambda s: not s["running"], "the share to stop", 10)
        self.assertEqual(listening_ports(process.pid), set())
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", share["port"]), timeout=10).close()
        self.wait(
            process,
            lambda s: TEXTS[self.lang]["tray"] not in s["tray"]["status"],
            "the tooltip without the share",
            10,
        )
        if _namespace["lan"]:
            # One interval and a half of silence.
            self.assertIsNone(self.hear_announcement(3))
        self.assertEqual(self.stored_setting()["lan_share"], "0")


class ScheduleLine(NetworkSettingsTest):
    # 4 MiB at 100 KB/s and less: still downloading when the boundary comes.
    files = [("game.pak1", 4 * h.MiB)]

    def setUp(self):
        super().setUp()
        self.player.env["TZ"] = "UTC"

    @staticmethod
    def clock(seconds):
        seconds %= 86400
        return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)

    @staticmethod
    def as_shown(rule):
        """The rule as the program says it: whole minutes without ":00" (a
        boundary on a whole minute, one run in sixty)."""
        return re.sub(r"(\d\d:\d\d):00\b", r"\1", rule)

    def wait_note(self, process, text, timeout):
        return self.wait(
            process,
            lambda s: h.visible(s, "schedulenote")
            and s["controls"]["schedulenote"]["text"] == text,
            "the schedule line %r" % text,
            timeout,
        )

    def test_the_line_names_the_rule_in_force_and_follows_the_clock(self):
        process, _ = self.start()
        self.assertFalse(h.visible(self.player.state(process), "schedulenote"), "no schedule")
        self.open_settings(process)
        # A boundary far enough ahead for the window and the start of the
        # download on a busy machine; the rules around it last two hours.
        boundary = int(time.time()) + 40
        first = "%s-%s=100" % (self.clock(boundary - 7200), self.clock(boundary))
        second = "%s-%s=50" % (self.clock(boundary), self.clock(boundary + 7200))
        self.set_schedule(process, first + "," + second)
        self.save(process)
        self.click(process, "download")
        state = self.wait_note(process, "限速 100KB/S（时间表 %s）" % self.as_shown(first), 35)
        self.assertLess(time.time(), boundary, "the first rule was seen before the boundary")
        os.makedirs(ARTIFACTS, exist_ok=True)
        h.screenshot(
            self.x.display, os.path.join(ARTIFACTS, "schedule-line.png"), state["window"]["rect"]
        )
        self.wait_note(
            process, "限速 50KB/S（时间表 %s）" % self.as_shown(second), 30 + boundary - time.time()
        )
        self.assertGreaterEqual(time.time(), boundary, "not before the boundary")
        state = self.player.state(process)
        self.assertFalse(state["complete"], "still downloading under the schedule")


if __name__ == "__main__":
    unittest.main()
