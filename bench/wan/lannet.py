"""Three network namespaces of a LAN party: the publisher's file server
behind a slow link, machine A and machine B on a fast "LAN" veth between
them. Used by tests/apps/test_lan.py and bench/wan/lan_bench.py.

    publisher --slow link (tbf)-- B --LAN veth-- A

Nothing touches this machine's own interfaces: the addresses exist only
inside the namespaces, IPv6 is off there, and a broadcast (the game's
announcements) never leaves them. Everything is removed at close(), also
after an error (the namespaces are deleted with all they hold).
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sample-game")
)
import samplegame  # noqa: E402

PUBLISHER = "10.79.1.1"
B_TO_PUBLISHER = "10.79.1.2"
A_ADDRESS = "192.168.79.1"
B_ADDRESS = "192.168.79.2"


def missing_requirements():
    missing = []
    if os.geteuid() != 0:
        missing.append("root (network namespaces)")
    for tool in ("ip", "tc", "curl"):
        if shutil.which(tool) is None:
            missing.append(tool)
    return missing


def wait_until(condition, timeout, message):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError(message)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Namespaces:
    """The three namespaces; `slow_mbit` the publisher's link, `lan_mbit` the
    LAN's (None: the veth's own speed)."""

    def __init__(self, slow_mbit=20, lan_mbit=None):
        tag = "fvlan%d" % os.getpid()
        self.publisher = tag + "p"
        self.a = tag + "a"
        self.b = tag + "b"
        self.processes = []
        try:
            self._build(slow_mbit, lan_mbit)
        except BaseException:
            self.close()
            raise

    def _build(self, slow_mbit, lan_mbit):
        for ns in (self.publisher, self.a, self.b):
            run("ip", "netns", "add", ns)
            for setting in ("all", "default"):
                self.run_in(ns, "sysctl", "-qw", "net.ipv6.conf.%s.disable_ipv6=1" % setting)
            self.run_in(ns, "ip", "link", "set", "lo", "up")
        # The slow link: the publisher's file server, 20 Mbit/s each way.
        run(
            "ip",
            "link",
            "add",
            "fvpub",
            "netns",
            self.publisher,
            "type",
            "veth",
            "peer",
            "name",
            "fvbpub",
            "netns",
            self.b,
        )
        for ns, dev, address in (
            (self.publisher, "fvpub", PUBLISHER),
            (self.b, "fvbpub", B_TO_PUBLISHER),
        ):
            self.run_in(ns, "ip", "addr", "add", address + "/30", "dev", dev)
            self.run_in(ns, "ip", "link", "set", dev, "up")
            self.run_in(
                ns,
                "tc",
                "qdisc",
                "add",
                "dev",
                dev,
                "root",
                "tbf",
                "rate",
                "20mbit",
                "burst",
                "32kb",
                "latency",
                "100ms",
            )
        # The fast local network between A and B.
        run(
            "ip",
            "link",
            "add",
            "fvlana",
            "netns",
            self.a,
            "type",
            "veth",
            "peer",
            "name",
            "fvlanb",
            "netns",
            self.b,
        )
        for ns, dev, address in ((self.a, "fvlana", A_ADDRESS), (self.b, "fvlanb", B_ADDRESS)):
            self.run_in(ns, "ip", "addr", "add", address + "/24", "brd", "+", "dev", dev)
            self.run_in(ns, "ip", "link", "set", dev, "up")
        if lan_mbit:
            for ns, dev in ((self.a, "fvlana"), (self.b, "fvlanb")):
                self.shape(ns, dev, lan_mbit)

    def shape(self, ns, dev, mbit):
        burst = max(32 * 1024, mbit * 1000 * 1000 // 8 // 250)
        self.run_in(
            ns,
            "tc",
            "qdisc",
            "replace",
            "dev",
            dev,
            "root",
            "tbf",
            "rate",
            "%dmbit" % mbit,
            "burst",
            str(burst),
            "latency",
            "100ms",
        )

    def run_in(self, ns, *args):
        run("ip", "netns", "exec", ns, *args)

    def output_in(self, ns, *args):
        return subprocess.run(
            ["ip", "netns", "exec", ns, *args], check=True, capture_output=True, text=True
        ).stdout

    def popen(self, ns, args, **kwargs):
        process = subprocess.Popen(["ip", "netns", "exec", ns, *args], **kwargs)
        self.processes.append(process)
        return process

    def shape_a(self, mbit):
        self.run_in(
            self.a,
            "tc",
            "qdisc",
            "add",
            "dev",
            "fvlana",
            "root",
            "tbf",
            "rate",
            "%dmbit" % mbit,
            "burst",
            "32kb",
            "latency",
            "100ms",
        )

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
            for stream in (process.stdin, process.stdout):
                if stream:
                    stream.close()
        for ns in (self.publisher, self.a, self.b):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


class Machine:
    """A player's program folder, download folder and runtime folder."""

    def __init__(self, network, ns, work, name, manifest, bin_dir):
        self.network = network
        self.ns = ns
        self.program = os.path.join(work, name, "program")
        self.downloads = os.path.join(work, name, "downloads")
        self.env = samplegame.isolated_environment(
            os.path.join(work, name, "runtime"), "en_US.UTF-8"
        )
        samplegame.make_program_folder(self.program, bin_dir, manifest)
        self.output = os.path.join(work, name, "output.txt")

    def start(self, *extra):
        # The child keeps its own descriptor of the output file.
        with open(self.output, "w") as log:
            self.process = self.network.popen(
                self.ns,
                [os.path.join(self.program, "ferrovane-cli"), "--dir", self.downloads, *extra],
                env=self.env,
                stdout=log,
                stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL,
                text=True,
            )
        return self.process

    def said(self):
        with open(self.output) as f:
            return f.read()

    def wait(self, timeout):
        return self.process.wait(timeout=timeout)


class PublisherServer:
    """tools/fileserver in the publisher's namespace, asked through B's."""

    def __init__(self, network, root):
        self.network = network
        self.process = network.popen(
            network.publisher,
            [sys.executable, samplegame.FILESERVER, "--root", root, "--address", PUBLISHER],
            stdout=subprocess.PIPE,
            text=True,
        )
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening "):
            raise RuntimeError("file server did not start: %r" % line)
        self.port = int(line.rsplit(":", 1)[1])

    def url(self, path):
        return "http://%s:%d/%s" % (PUBLISHER, self.port, path.lstrip("/"))

    def bytes_sent(self):
        """Body bytes sent per file."""
        stats = json.loads(
            self.network.output_in(self.network.b, "curl", "-s", "-m", "10", self.url("_stats"))
        )
        return {
            k.lstrip("/"): v.get("bytes", 0) for k, v in stats.items() if not k.startswith("/_")
        }
