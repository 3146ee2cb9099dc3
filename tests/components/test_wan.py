"""The engine over an emulated long, lossy link (bench/wan/wanlink.py): two
network namespaces joined by a veth pair, 50 ms each way, 50 Mbit/s, 0.5 %
loss, nginx as the server. Needs root, network namespaces, tc, iptables,
nginx and the delay element; each test is skipped with the reason otherwise.

FERROVANE_BIN: the build's bin folder (nimbradl-get, nfq-delay)."""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "wan"))
import wanlink  # noqa: E402

BIN = os.environ.get("FERROVANE_BIN", os.path.join(HERE, "..", "..", "build", "bin"))
MiB = 1 << 20


class LongLossyLink(unittest.TestCase):
    def setUp(self):
        missing = wanlink.missing_requirements(os.path.join(BIN, "nfq-delay"))
        if shutil.which("nginx") is None:
            missing.append("nginx")
        if missing:
            self.skipTest("no emulated link here; it needs " + ", ".join(missing))
        self.work = tempfile.mkdtemp(prefix="ferrovane-wan-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)  # nginx's workers read the files as another user
        self.served = os.path.join(self.work, "served")
        os.makedirs(self.served)
        with open(os.path.join(self.served, "file.bin"), "wb") as f:
            f.write(os.urandom(12 * MiB))
        self.link = wanlink.EmulatedLink(wanlink.PROFILES["P2"], os.path.join(BIN, "nfq-delay"))
        self.link.__enter__()
        self.addCleanup(self.link.close)
        self.nginx = wanlink.Nginx(self.link, self.served, os.path.join(self.work, "nginx"))

    def fetch(self, marker, *options):
        target = os.path.join(self.work, marker + ".bin")
        started = time.monotonic()
        result = subprocess.run(
            self.link.client_command(
                [
                    os.path.join(BIN, "nimbradl-get"),
                    *options,
                    self.nginx.url("/file.bin?" + marker),
                    target,
                ]
            ),
            capture_output=True,
            text=True,
            timeout=120,
        )
        elapsed = time.monotonic() - started
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(target, "rb") as got, open(os.path.join(self.served, "file.bin"), "rb") as want:
            self.assertTrue(got.read() == want.read(), "the file arrived whole and right")
        return result.stdout, elapsed

    def test_the_limit_is_reached_over_a_long_lossy_link(self):
        # 1000 KB/s: 12 MiB take 12.3 s at the limit. The limit is an average
        # since the start, so connecting and slow start are made up: the whole
        # run, start-up included, comes near the limit and never above it.
        _, elapsed = self.fetch("limit", "--limit", "1000", "--connections", "10")
        rate = 12 * MiB / 1024 / elapsed
        self.assertGreaterEqual(rate, 0.92 * 1000, "KB/s over the whole run; the limit is 1000")
        self.assertLessEqual(rate, 1.01 * 1000)
        served = self.nginx.bytes_sent("limit")
        self.assertLessEqual(served / (12 * MiB), 1.01, "bytes served per byte")

    def test_the_kernel_holds_little_for_a_connection_under_the_limit(self):
        # Under the limit each connection's window is clamped to twice its
        # share per round trip (about 200 KB here) and its receive buffer
        # fixed, so what the kernel holds unread (and a SIGKILL would lose)
        # stays small; the autotuning alone let 1.1-2.9 MiB pile up. What is
        # queued at a moment also depends on when the engine was last let
        # run: a busy machine makes single samples peak (540 KB once), so
        # the typical amount is the median and the peaks have a looser cap.
        target = os.path.join(self.work, "queue.bin")
        process = subprocess.Popen(
            self.link.client_command(
                [
                    os.path.join(BIN, "nimbradl-get"),
                    "--quiet",
                    "--limit",
                    "1000",
                    "--connections",
                    "8",
                    self.nginx.url("/file.bin?queue"),
                    target,
                ]
            ),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
        )
        self.addCleanup(lambda: process.poll() is None and os.killpg(process.pid, signal.SIGKILL))
        queued = []
        deadline = time.monotonic() + 7
        while time.monotonic() < deadline:
            time.sleep(0.25)
            out = subprocess.run(
                self.link.client_command(["ss", "-tnH", "state", "established"]),
                capture_output=True,
                text=True,
                timeout=10,
            ).stdout
            queued.append(sum(int(line.split()[0]) for line in out.splitlines() if ":8080" in line))
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(timeout=10)
        self.assertGreaterEqual(len(queued), 20)
        settled = queued[8:]  # from 2 s on
        self.assertLessEqual(statistics.median(settled), 512 * 1024, "bytes queued unread")
        self.assertLessEqual(max(settled), 1024 * 1024, "bytes queued unread at the peak")


if __name__ == "__main__":
    unittest.main()
