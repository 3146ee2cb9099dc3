"""The game shared on the local network, end to end: real ferrovane-cli
processes in network namespaces the test makes, never on this machine's own
interfaces (no announcement leaves the namespaces).

    publisher (file server) --slow link (tbf, 20 Mbit/s)-- B --fast "LAN" veth-- A

A holds the game complete and runs `ferrovane-cli share`; B downloads with
the program's defaults but no speed limit (the default 1000 KB/s caps the
bytes from A as well, and would make each run take 40 s). Every check waits
on a condition with a deadline.
Needs root, ip (iproute2), tc and curl; skipped otherwise.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sample-game")
)
import samplegame  # noqa: E402

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "wan")
)
from lannet import (  # noqa: E402
    A_ADDRESS,
    Machine,
    Namespaces,
    PublisherServer,
    missing_requirements,
    wait_until,
)

BIN = os.environ.get("FERROVANE_BIN", os.path.join(os.getcwd(), "bin"))
MiB = 1 << 20
DISCOVERY_PORT = 47121
TCP_LISTEN = "0A"


def sockets_in(network, ns, kind):
    """(local port, state) of every socket of `kind` ("tcp", "udp") in the namespace."""
    found = []
    for table in ("/proc/net/%s" % kind, "/proc/net/%s6" % kind):
        for line in network.output_in(ns, "cat", table).splitlines()[1:]:
            fields = line.split()
            found.append((int(fields[1].rsplit(":", 1)[1], 16), fields[3]))
    return found


class LanTest(unittest.TestCase):
    # One file large enough for every connection a task opens.
    # The whole game (40 MiB) is worth waiting a moment for an announcement.
    files = [("game1.pak", 19 * MiB)] + [("game%d.pak" % i, 3 * MiB) for i in range(2, 9)]

    def setUp(self):
        missing = missing_requirements()
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        self.work = tempfile.mkdtemp(prefix="ferrovane-lan-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.network = Namespaces()
        self.addCleanup(self.network.close)
        self.served = os.path.join(self.work, "served")
        self.tasks = samplegame.make_files(self.served, self.files)
        self.total = sum(size for _, size, _, _ in self.tasks)
        self.publisher = PublisherServer(self.network, self.served)
        manifest = samplegame.manifest(self.publisher, self.tasks)
        self.a = Machine(self.network, self.network.a, self.work, "a", manifest, BIN)
        self.b = Machine(self.network, self.network.b, self.work, "b", manifest, BIN)

    def share_from_a(self):
        """A holds a copy of the game, checks it and shares it; returns once it says so."""
        shutil.copytree(self.served, self.a.downloads, dirs_exist_ok=True)
        self.a.start("share")
        wait_until(
            lambda: "Sharing the game on the local network" in self.a.said()
            or self.a.process.poll() is not None,
            120,
            "A never said it shares",
        )
        self.assertIn("Sharing the game on the local network", self.a.said())
        self.assertIn(A_ADDRESS, self.a.said())

    def start_b(self, *extra):
        self.b.start("--limit", "unlimited", *extra)

    def b_folder(self):
        return self.b.downloads

    def complete_on_b(self):
        folder = self.b_folder()
        return [
            (name, size)
            for name, size, _, _ in self.tasks
            if os.path.exists(os.path.join(folder, name))
            and not os.path.exists(os.path.join(folder, name + ".ttd"))
        ]

    def assert_b_has_the_game(self):
        for name, _, md5, _ in self.tasks:
            self.assertEqual(samplegame.md5_of(os.path.join(self.b_folder(), name)), md5, name)
            self.assertFalse(os.path.exists(os.path.join(self.b_folder(), name + ".ttd")), name)


class FromTheLocalNetwork(LanTest):
    def test_b_takes_nearly_every_byte_from_a_and_every_md5_is_right(self):
        self.share_from_a()
        self.start_b()
        self.assertEqual(self.b.wait(timeout=240), 0, self.b.said())
        self.assert_b_has_the_game()
        from_publisher = sum(self.publisher.bytes_sent().values())
        self.assertLessEqual(from_publisher, self.total * 0.05, self.publisher.bytes_sent())
        self.assertIn("Local network:", self.b.said())
        self.assertNotIn("no longer used", self.b.said())
        # A goes on sharing until it is stopped, and then ends cleanly.
        self.assertIsNone(self.a.process.poll())
        self.a.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.a.wait(timeout=30), 0, self.a.said())


class LyingPeer(LanTest):
    def test_a_file_with_flipped_bytes_comes_from_the_publisher_and_a_is_dropped(self):
        self.share_from_a()
        # Changed after A checked it: its size stays, its bytes lie.
        lying = self.tasks[1][0]
        samplegame.flip_middle_byte(os.path.join(self.a.downloads, lying))
        self.start_b()
        self.assertEqual(self.b.wait(timeout=240), 0, self.b.said())
        self.assert_b_has_the_game()
        sent = self.publisher.bytes_sent()
        sizes = {name: size for name, size, _, _ in self.tasks}
        self.assertGreaterEqual(sent.get(lying, 0), sizes[lying], sent)
        self.assertEqual(sent.get(self.tasks[0][0], 0), 0, "the first file came from A")
        # Dropped: every file after the lie comes whole from the publisher.
        for name, size, _, _ in self.tasks[2:]:
            self.assertGreaterEqual(sent.get(name, 0), size, name)
        self.assertIn("no longer used", self.b.said())


class PeerStoppedHalfWay(LanTest):
    def test_b_completes_from_the_publisher_without_fetching_again_what_it_had(self):
        self.network.shape_a(16)  # time enough to stop it half way
        self.share_from_a()
        self.start_b()
        wait_until(
            lambda: len(self.complete_on_b()) >= len(self.tasks) // 2
            or self.b.process.poll() is not None,
            180,
            "B never got half the game from A",
        )
        self.a.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.a.wait(timeout=30), 0, self.a.said())
        complete_at_stop = self.complete_on_b()
        self.assertLess(len(complete_at_stop), len(self.tasks), "B finished before A stopped")
        self.assertEqual(self.b.wait(timeout=240), 0, self.b.said())
        self.assert_b_has_the_game()
        sent = self.publisher.bytes_sent()
        for name, _ in complete_at_stop:
            self.assertEqual(sent.get(name, 0), 0, name)
        self.assertIn("no longer used", self.b.said())
        had = sum(size for _, size in complete_at_stop)
        self.assertLessEqual(sum(sent.values()), self.total - had, sent)


class NothingListensByDefault(LanTest):
    """A normal run waits for connections on no port; one that may use the
    local network only listens for announcements, and says nothing."""

    # A few seconds over the slow link: time for many samples of B's sockets.
    files = [("game1.pak", 6 * MiB), ("game2.pak", 2 * MiB)]

    def hear_announcements_on_a(self):
        script = (
            "import socket,sys\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
            "s.bind(('',%d)); s.settimeout(0.2); print('ready',flush=True); n=0\n"
            "import select\n"
            "while not select.select([sys.stdin],[],[],0)[0]:\n"
            "    try: s.recv(2048); n+=1\n"
            "    except socket.timeout: pass\n"
            "print(n,flush=True)\n" % DISCOVERY_PORT
        )
        hearer = self.network.popen(
            self.network.a,
            [sys.executable, "-c", script],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.assertEqual(hearer.stdout.readline().strip(), "ready")
        return hearer

    def watch_a_normal_run(self, *extra):
        """Samples B's sockets while a normal run of B downloads from the publisher."""
        hearer = self.hear_announcements_on_a()
        self.start_b(*extra)
        samples = []
        while self.b.process.poll() is None:
            downloading = any(
                name.endswith(".ttd")
                for name in (os.listdir(self.b_folder()) if os.path.isdir(self.b_folder()) else [])
            )
            samples.append(
                (
                    downloading,
                    sockets_in(self.network, self.network.b, "tcp"),
                    sockets_in(self.network, self.network.b, "udp"),
                )
            )
            time.sleep(0.1)
        self.assertEqual(self.b.wait(timeout=240), 0, self.b.said())
        hearer.stdin.close()
        heard = int(hearer.stdout.readline().strip())
        hearer.wait(timeout=10)
        self.assertEqual(heard, 0, "B announced something")
        during = [(tcp, udp) for downloading, tcp, udp in samples if downloading]
        self.assertTrue(during, "no sample while B downloaded")
        for tcp, udp in during:
            self.assertEqual([port for port, state in tcp if state == TCP_LISTEN], [])
        self.assert_b_has_the_game()
        return [udp for _, udp in during]

    def test_a_normal_run_listens_on_no_port_and_announces_nothing(self):
        samples = self.watch_a_normal_run()
        for udp in samples:
            self.assertEqual(sorted({port for port, _ in udp} - {DISCOVERY_PORT}), [], udp)
        # It listened for announcements all the same.
        self.assertTrue(any(port == DISCOVERY_PORT for udp in samples for port, _ in udp))

    def test_without_the_local_network_not_even_the_discovery_port_is_bound(self):
        for udp in self.watch_a_normal_run("--lan", "off"):
            self.assertEqual(udp, [])
        self.assertEqual(self.publisher_total(), self.total)

    def publisher_total(self):
        return sum(self.publisher.bytes_sent().values())


if __name__ == "__main__":
    unittest.main()
