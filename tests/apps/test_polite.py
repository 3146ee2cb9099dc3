"""Polite downloading with ferrovane-cli: the player's schedule changes the
limit at its boundary (bytes per second measured at the file server), a
network the desktop says is metered holds the download unless the player
allows it (a stand-in of NetworkManager on a private system bus), and
background mode is kept and said.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import datetime
import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from test_cli import CliTest, MiB
from privatebus import PrivateBus  # noqa: E402  (test_cli puts tests/support on the path)

HERE = os.path.dirname(os.path.abspath(__file__))
NM_STANDIN = os.path.join(HERE, "..", "support", "network_manager_standin.py")
# The stand-in speaks D-Bus through python3-gi, which only Debian's own interpreter has.
SYSTEM_PYTHON = "/usr/bin/python3"
KB = 1024


def wait_until(condition, timeout, message):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out: " + message)
        time.sleep(0.05)


class ServedBytes:
    """The file server's body bytes over time, sampled every 50 ms."""

    def __init__(self, test):
        self.test = test
        self.samples = []  # (monotonic time, bytes)

    def total(self):
        stats = self.test.file_server("_stats")
        return sum(v.get("bytes", 0) for k, v in stats.items() if not k.startswith("/_"))

    def sample_until(self, end):
        while time.monotonic() < end:
            self.samples.append((time.monotonic(), self.total()))
            time.sleep(0.05)

    def sample_until_moving(self, deadline):
        """The first moment bytes flowed, or None if none had by `deadline`."""
        while time.monotonic() < deadline:
            self.samples.append((time.monotonic(), self.total()))
            if self.samples[-1][1] > 0:
                return self.samples[-1][0]
            time.sleep(0.05)
        return None

    def rate(self, start, end):
        """Bytes per second between two moments (the nearest samples)."""
        inside = [s for s in self.samples if start <= s[0] <= end]
        (t0, b0), (t1, b1) = inside[0], inside[-1]
        return (b1 - b0) / (t1 - t0)


class PoliteTest(CliTest):
    files = [("game.pak1", 24 * MiB)]

    def stop(self, process):
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
        try:
            return process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            return process.communicate()


class Schedule(PoliteTest):
    # 40 s at the ordinary 1000 KB/s: still downloading 10 s into a window
    # that opens up to 24 s after the start.
    files = [("game.pak1", 40 * MiB)]
    # A small socket buffer makes the server count what the program read,
    # not the megabytes the kernel would queue ahead of it.
    query = "?sndbuf=65536"
    # The server sees the new limit through TCP: the bytes the kernel held
    # when it came are read first (the server sends nothing for a second or
    # two), then each connection's window opens in steps of up to 64 KiB. At
    # 100 KB/s a few seconds hold only a handful of steps, so the rate after
    # the boundary is taken over 9 s.
    after_from, after_to = 1, 10

    def test_a_mistake_is_refused_and_says_where(self):
        result = self.run_cli("--schedule", "01:00-25:00=300")
        self.assertEqual(result.returncode, 64, result.stderr)
        self.assertIn("01:00-25:00", result.stderr)
        self.assertFalse(os.path.exists(self.downloads), "nothing was downloaded")

    def test_the_limit_changes_at_the_boundary(self):
        # The window has to open while the download runs. A busy machine may take
        # a while to start the program, so a run that was not yet moving 3 s
        # before the window opened is tried again with a longer lead.
        for lead in (6, 12, 24):
            measured = self.run_into_a_window(lead)
            if measured:
                break
        else:
            self.fail("the download never ran 3 s before the window opened")
        rule, served, opens_at, moving_at, out, err = measured
        before = served.rate(max(moving_at, opens_at - 3), opens_at - 0.2)
        after = served.rate(opens_at + self.after_from, opens_at + self.after_to)
        steps = [(round(t - opens_at, 1), b) for t, b in served.samples if t > opens_at - 1]
        self.assertGreater(before, 2 * 100 * KB, "the ordinary limit before the window")
        self.assertLess(
            after, 1.5 * 100 * KB, "the window's limit from 1 s after its start %s" % steps
        )
        self.assertIn("100 KB/s (schedule %s)" % self.described(rule), out)
        # Kept for later runs, as the settings window keeps it.
        self.assertEqual(self.reg_db()["setting"]["speed_schedule"], rule, err)

    @staticmethod
    def described(rule):
        """The rule as the program says it: whole minutes without ":00"."""
        return re.sub(r"(\d\d:\d\d):00\b", r"\1", rule)

    def run_into_a_window(self, lead):
        """Runs through a 100 KB/s window opening `lead` seconds after the start;
        None when the download was not moving 3 s before it opened."""
        now = datetime.datetime.now()
        opens = (now + datetime.timedelta(seconds=lead)).replace(microsecond=0)
        closes = opens + datetime.timedelta(hours=1)
        rule = "%s-%s=100" % (opens.strftime("%H:%M:%S"), closes.strftime("%H:%M:%S"))
        opens_at = time.monotonic() + (opens - now).total_seconds()
        process = self.start_cli("--schedule", rule)
        served = ServedBytes(self)
        moving_at = None
        try:
            moving_at = served.sample_until_moving(opens_at - 3)
            if moving_at is None:
                return None
            served.sample_until(opens_at + self.after_to)
        finally:
            out, err = self.stop(process)
            if moving_at is None:
                shutil.rmtree(self.downloads, ignore_errors=True)
        return rule, served, opens_at, moving_at, out, err


class SystemBus:
    """A private bus standing in for the system bus, NetworkManager on it."""

    def __init__(self, metered):
        self.bus = PrivateBus()
        self.address = self.bus.address
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        self.manager = subprocess.Popen(
            [SYSTEM_PYTHON, NM_STANDIN, str(metered)], env=env, stdout=subprocess.PIPE, text=True
        )
        if self.manager.stdout.readline().strip() != "ready":
            self.close()
            raise unittest.SkipTest("the NetworkManager stand-in did not start")

    def set_metered(self, metered):
        subprocess.run(
            [
                "gdbus",
                "call",
                "--address",
                self.address,
                "--dest",
                "org.freedesktop.NetworkManager",
                "--object-path",
                "/org/freedesktop/NetworkManager",
                "--method",
                "org.ferrovane.Test.SetMetered",
                str(metered),
            ],
            check=True,
            capture_output=True,
            timeout=10,
        )

    def close(self):
        manager = getattr(self, "manager", None)
        if manager and manager.poll() is None:
            manager.terminate()
            manager.wait(timeout=10)
        self.bus.stop()


METERED_YES, METERED_NO = 1, 2


class Metered(PoliteTest):
    # Slow enough over loopback that the network turns metered mid-download:
    # one rate for the file over all the engine's connections (about 8 s).
    files = [("game.pak1", 8 * MiB)]
    query = "?throttle_total=1048576"

    def setUp(self):
        if not shutil.which("dbus-daemon") or not shutil.which("gdbus"):
            self.skipTest("needs dbus-daemon and gdbus")
        if not os.path.exists(SYSTEM_PYTHON):
            self.skipTest("needs Debian's python3 with python3-gi")
        super().setUp()
        self.bus = SystemBus(METERED_NO)
        self.addCleanup(self.bus.close)
        self.env = dict(self.env, DBUS_SYSTEM_BUS_ADDRESS=self.bus.address)

    def read_lines_until(self, process, wanted, timeout):
        """The program's lines until one holds `wanted` (the terminal's line)."""
        seen = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line:
                break
            seen.append(line)
            if wanted in line:
                return seen
        self.fail("no line with %r in %r" % (wanted, "".join(seen)[-2000:]))

    def test_a_metered_network_pauses_and_an_ordinary_one_goes_on(self):
        process = self.start_cli("--limit", "unlimited")
        try:
            self.wait_for_partial("game.pak1", MiB)
            self.bus.set_metered(METERED_YES)
            said = time.monotonic()
            self.read_lines_until(process, "The network is metered", 10)
            self.assertLess(time.monotonic() - said, 2.0, "said within 2 s")
            held = ServedBytes(self)
            held.sample_until(time.monotonic() + 1.5)
            settled = held.samples[len(held.samples) // 2 :]
            self.assertEqual(settled[0][1], settled[-1][1], "nothing fetched while held")
            self.bus.set_metered(METERED_NO)
            self.read_lines_until(process, "no longer metered", 10)
            out, err = process.communicate(timeout=120)
        finally:
            self.stop(process)
        self.assertEqual(process.returncode, 0, err)
        self.assert_all_files_correct()

    def test_the_player_may_allow_a_metered_network(self):
        self.bus.set_metered(METERED_YES)
        result = self.run_cli("--limit", "unlimited", "--metered", "allow")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("metered", result.stdout)
        self.assert_all_files_correct()
        self.assertEqual(self.reg_db()["setting"]["metered_allowed"], "1")


class Background(PoliteTest):
    """--polite on|off is kept in reg.db like --limit and said at the start;
    the download itself still completes and is correct (over loopback there
    is no queue to keep small: the engine's behaviour on a line is
    bench/wan/polite_bench.py's)."""

    ON = "Background mode: leave the bandwidth to other programs"
    OFF = "Background mode: off"

    def test_background_mode_is_kept_said_and_switched_off(self):
        first = self.run_cli("--limit", "unlimited", "--polite", "on")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertIn(self.ON, first.stdout)
        self.assert_all_files_correct()
        self.assertEqual(self.reg_db()["setting"]["background_mode"], "1")
        later = self.run_cli()
        self.assertEqual(later.returncode, 0, later.stderr)
        self.assertIn(self.ON, later.stdout, "kept for a later run")
        off = self.run_cli("--polite", "off")
        self.assertEqual(off.returncode, 0, off.stderr)
        self.assertIn(self.OFF, off.stdout)
        self.assertEqual(self.reg_db()["setting"]["background_mode"], "0")
        quiet = self.run_cli()
        self.assertNotIn("Background mode", quiet.stdout, "off is the usual: nothing said")

    def test_another_word_is_refused(self):
        result = self.run_cli("--polite", "sometimes")
        self.assertEqual(result.returncode, 64, result.stderr)
        self.assertIn("--polite on|off", result.stderr)
        self.assertFalse(os.path.exists(self.downloads), "nothing was downloaded")


if __name__ == "__main__":
    unittest.main()
