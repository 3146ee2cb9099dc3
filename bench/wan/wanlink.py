"""An emulated long-distance link between two network namespaces.

    with EmulatedLink(Profile("P2", 50, 50, 0.5), delay_tool) as link:
        link.run_client([...])            # a command in the client's namespace
        link.server_popen([...])          # a process in the server's namespace
        link.down(); link.up()            # the link fails and returns

Two namespaces of its own ("fvwan-<pid>-srv" and "-cli") are joined by a veth
pair; the addresses 10.77.0.1 (server) and 10.77.0.2 (client) exist only
inside them. Each direction gets the profile's rate (tbf), one-way delay (the
NFQUEUE element bench/wan/nfq_delay.cpp on the receiving side's PREROUTING
hook: this kernel has no netem) and random loss (iptables `statistic` on the client's INPUT: the data
direction). The server's congestion control is CUBIC (set on its route to
the client: a namespace's default may only be one the machine allows, here
BBR alone, which ignores random loss). Everything is removed
at the end, also on an error or Ctrl-C (the namespaces are deleted with all
they hold). Needs root, ip (iproute2), tc, iptables and the delay element;
`missing_requirements()` says what is not there.
"""

import os
import re
import shutil
import signal
import subprocess
from dataclasses import dataclass

SERVER_ADDRESS = "10.77.0.1"
CLIENT_ADDRESS = "10.77.0.2"
# The router of a profile with a queue of its own (both its ends).
ROUTER_ADDRESS = "10.77.0.254"


@dataclass(frozen=True)
class Profile:
    name: str
    one_way_ms: int
    mbit: int
    loss_percent: float
    # The tbf queue in ms of the rate (0: about a round trip, at least 50 ms,
    # on each end's own way out). A profile with a queue of its own puts the
    # rate and the queue in a router namespace between the two: on the
    # server's own way out TCP's small-queue limit keeps a sender's packets
    # in the local queue to a few, so no single flow ever filled it (a curl
    # alone added 20 ms to a 500 ms queue), as a modem's queue does fill.
    queue_ms: int = 0


PROFILES = {
    "P1": Profile("P1", 20, 200, 0.0),
    "P2": Profile("P2", 50, 50, 0.5),
    "P3": Profile("P3", 150, 20, 1.0),
    # A household line with a deep modem queue: 20 Mbit/s, 20 ms each way,
    # half a second of queue (bench/wan/polite_bench.py).
    "B20": Profile("B20", 20, 20, 0.0, 500),
}


def missing_requirements(delay_tool):
    """Why the emulated link cannot be built here; empty when it can."""
    missing = []
    if os.geteuid() != 0:
        missing.append("root (network namespaces, tc and iptables need it)")
    for tool in ("ip", "tc", "iptables"):
        if shutil.which(tool) is None:
            missing.append(tool)
    if not delay_tool or not os.access(delay_tool, os.X_OK):
        missing.append("the delay element (nfq-delay: build target nfq-delay)")
    if not missing:
        probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
        if probe.returncode != 0:
            missing.append("network namespaces (unshare -n failed)")
    return missing


def stop_process(process, timeout=10):
    """SIGTERM, then SIGKILL after `timeout` seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _run(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True)


class EmulatedLink:
    def __init__(self, profile, delay_tool):
        self.profile = profile
        self.delay_tool = delay_tool
        tag = "fvwan-%d" % os.getpid()
        self.server_ns = tag + "-srv"
        self.client_ns = tag + "-cli"
        self.router_ns = tag + "-rtr" if profile.queue_ms else None
        self._delays = []
        self._processes = []
        self._previous_handlers = {}

    # ---- set-up and removal ------------------------------------------------

    def __enter__(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            self._previous_handlers[sig] = signal.signal(sig, self._on_signal)
        try:
            self._build()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _on_signal(self, signum, frame):
        self.close()
        raise KeyboardInterrupt

    def _in(self, ns, *args, check=True):
        return _run("ip", "netns", "exec", ns, *args, check=check)

    def _build(self):
        if self.router_ns:
            self._build_routed()
        else:
            self._build_direct()
        self._finish_build()

    def _tbf(self, ns, dev, latency_ms):
        p = self.profile
        burst = max(32 * 1024, p.mbit * 1000 * 1000 // 8 // 250)
        self._in(
            ns,
            "tc",
            "qdisc",
            "add",
            "dev",
            dev,
            "root",
            "tbf",
            "rate",
            "%dmbit" % p.mbit,
            "burst",
            str(burst),
            "latency",
            "%dms" % latency_ms,
        )

    def _build_routed(self):
        """server -- router -- client; the rate and the deep queue are the
        router's, on its way out to each end."""
        p = self.profile
        for ns in (self.server_ns, self.router_ns, self.client_ns):
            _run("ip", "netns", "add", ns)
            self._in(ns, "ip", "link", "set", "dev", "lo", "up")
        for end_ns, end_dev, router_dev in (
            (self.server_ns, "fvwan-s", "fvwan-rs"),
            (self.client_ns, "fvwan-c", "fvwan-rc"),
        ):
            _run(
                "ip",
                "link",
                "add",
                "name",
                end_dev,
                "netns",
                end_ns,
                "type",
                "veth",
                "peer",
                "name",
                router_dev,
                "netns",
                self.router_ns,
            )
        subnet = SERVER_ADDRESS.rsplit(".", 1)[0] + ".0/24"
        for ns, dev, address in (
            (self.server_ns, "fvwan-s", SERVER_ADDRESS),
            (self.client_ns, "fvwan-c", CLIENT_ADDRESS),
        ):
            self._in(ns, "ip", "addr", "add", address + "/32", "dev", dev)
            self._in(ns, "ip", "link", "set", "dev", dev, "up")
            route = ["ip", "route", "add", subnet, "via", ROUTER_ADDRESS, "dev", dev, "onlink"]
            if ns == self.server_ns:
                route += ["congctl", "lock", "cubic"]  # as _build_direct says
            self._in(ns, *route)
        for dev, end in (("fvwan-rs", SERVER_ADDRESS), ("fvwan-rc", CLIENT_ADDRESS)):
            self._in(self.router_ns, "ip", "addr", "add", ROUTER_ADDRESS + "/32", "dev", dev)
            self._in(self.router_ns, "ip", "link", "set", "dev", dev, "up")
            self._in(self.router_ns, "ip", "route", "add", end + "/32", "dev", dev)
            self._tbf(self.router_ns, dev, p.queue_ms)
        self._in(self.router_ns, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1")
        for ns, dev in ((self.server_ns, "fvwan-s"), (self.client_ns, "fvwan-c")):
            self._delay_arrivals(ns, dev)

    def _delay_arrivals(self, ns, dev):
        # Every packet arriving in the namespace waits the one-way delay.
        # Held on arrival, not on leaving: a packet held before it left
        # would still count against its sender's socket, whose small
        # queue limit (about a millisecond of data) would then throttle it.
        queue = "0" if ns == self.server_ns else "1"
        if self.profile.one_way_ms > 0:
            self._delays.append(self._start_delay(ns, queue, self.profile.one_way_ms))
            self._in(
                ns,
                "iptables",
                "-t",
                "mangle",
                "-A",
                "PREROUTING",
                "-i",
                dev,
                "-j",
                "NFQUEUE",
                "--queue-num",
                queue,
                "--queue-bypass",
            )

    def _build_direct(self):
        p = self.profile
        _run("ip", "netns", "add", self.server_ns)
        _run("ip", "netns", "add", self.client_ns)
        _run(
            "ip",
            "link",
            "add",
            "name",
            "fvwan-s",
            "netns",
            self.server_ns,
            "type",
            "veth",
            "peer",
            "name",
            "fvwan-c",
            "netns",
            self.client_ns,
        )
        for ns, dev, address in (
            (self.server_ns, "fvwan-s", SERVER_ADDRESS),
            (self.client_ns, "fvwan-c", CLIENT_ADDRESS),
        ):
            self._in(ns, "ip", "link", "set", "dev", "lo", "up")
            self._in(ns, "ip", "addr", "add", address + "/30", "dev", dev)
            self._in(ns, "ip", "link", "set", "dev", dev, "up")
            # The rate, with a queue of about a round trip's worth.
            self._tbf(ns, dev, max(50, 2 * p.one_way_ms))
            self._delay_arrivals(ns, dev)
        # The server's congestion control is CUBIC, on the route to the
        # client: a namespace other than the first may only pick a default
        # from the machine's allowed list, which may name BBR alone (this
        # machine's default). BBR ignores random loss, so one flow would run
        # at the line's rate over P2, where one CUBIC flow reaches about
        # what the Mathis formula gives (250 KB/s).
        self._in(
            self.server_ns,
            "ip",
            "route",
            "replace",
            CLIENT_ADDRESS.rsplit(".", 1)[0] + ".0/30",
            "dev",
            "fvwan-s",
            "congctl",
            "lock",
            "cubic",
        )

    def _finish_build(self):
        p = self.profile
        # Every connection starts afresh, as one from another program would:
        # no slow-start threshold remembered from the last one to this host.
        for ns in (self.server_ns, self.client_ns):
            self._in(ns, "sysctl", "-q", "-w", "net.ipv4.tcp_no_metrics_save=1")
        if p.loss_percent > 0:
            self._in(
                self.client_ns,
                "iptables",
                "-A",
                "INPUT",
                "-i",
                "fvwan-c",
                "-m",
                "statistic",
                "--mode",
                "random",
                "--probability",
                "%.6f" % (p.loss_percent / 100),
                "-j",
                "DROP",
            )

    def _start_delay(self, ns, queue, delay_ms):
        process = subprocess.Popen(
            ["ip", "netns", "exec", ns, self.delay_tool, queue, str(delay_ms)],
            stdout=subprocess.PIPE,
            text=True,
        )
        if process.stdout.readline().strip() != "ready":
            process.kill()
            process.wait()
            raise RuntimeError("the delay element did not start in " + ns)
        return process

    def close(self):
        for process in self._processes + self._delays:
            stop_process(process, timeout=5)
            if process.stdout:
                process.stdout.close()
        self._processes.clear()
        self._delays.clear()
        # Deleting a namespace removes its veth end, qdiscs and rules.
        for ns in (self.server_ns, self.client_ns, self.router_ns):
            if ns:
                _run("ip", "netns", "del", ns, check=False)
        for sig, handler in self._previous_handlers.items():
            signal.signal(sig, handler)
        self._previous_handlers.clear()

    # ---- use ---------------------------------------------------------------

    def server_popen(self, args, **kwargs):
        process = subprocess.Popen(["ip", "netns", "exec", self.server_ns, *args], **kwargs)
        self._processes.append(process)
        return process

    def client_command(self, args):
        return ["ip", "netns", "exec", self.client_ns, *args]

    def down(self):
        """The link fails: every packet is dropped silently (no refusal, no reset)."""
        self._in(self.client_ns, "iptables", "-I", "INPUT", "1", "-i", "fvwan-c", "-j", "DROP")
        self._in(self.client_ns, "iptables", "-I", "OUTPUT", "1", "-o", "fvwan-c", "-j", "DROP")

    def server_send_queues(self, port):
        """Per established connection from `port` in the server's namespace:
        (bytes the socket holds for sending, congestion window in segments),
        from `ss -tmi`. What a connection cut at this moment costs the server."""
        shown = self._in(
            self.server_ns,
            "ss",
            "-tmiH",
            "state",
            "established",
            "( sport = :%d )" % port,
            check=False,
        ).stdout
        queues = []
        for record in re.split(r"\n(?=\S)", shown):
            queued = re.search(r"skmem:\([^)]*\bw(\d+)", record)
            window = re.search(r"\bcwnd:(\d+)", record)
            send_q = record.split()[1:2]
            if queued and window and send_q:
                queues.append((int(send_q[0]), int(window.group(1))))
        return queues

    def up(self):
        self._in(self.client_ns, "iptables", "-D", "INPUT", "-i", "fvwan-c", "-j", "DROP")
        self._in(self.client_ns, "iptables", "-D", "OUTPUT", "-o", "fvwan-c", "-j", "DROP")


NGINX_PORT = 8080
NGINX_CONF = """worker_processes 1;
daemon off;
error_log {work}/error.log;
pid {work}/nginx.pid;
events {{ worker_connections 512; }}
http {{
    log_format served '$request_uri $status $body_bytes_sent';
    access_log {work}/access.log served;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    sendfile on;
    keepalive_requests 100000;
    default_type application/octet-stream;
    server {{
        listen {address}:{port};
        root {root};
    }}
}}
"""


class Nginx:
    """nginx serving `root` in the link's server namespace; its access log
    gives the body bytes sent per request (aborted ones included)."""

    def __init__(self, link, root, work):
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.log = os.path.join(work, "access.log")
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(
                NGINX_CONF.format(work=work, root=root, address=SERVER_ADDRESS, port=NGINX_PORT)
            )
        self.process = link.server_popen(
            ["nginx", "-c", conf, "-p", work], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )
        self.link = link
        self._wait_until_listening()

    def _wait_until_listening(self):
        import time

        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            probe = subprocess.run(
                self.link.client_command(
                    ["curl", "-s", "-o", "/dev/null", "-m", "2", "-r", "0-0", self.url("/")]
                ),
                capture_output=True,
            )
            if probe.returncode in (0, 22):  # an answer, whatever its status
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.2)
        raise RuntimeError("nginx did not start: see " + os.path.join(self.work, "error.log"))

    @staticmethod
    def url(path):
        return "http://%s:%d%s" % (SERVER_ADDRESS, NGINX_PORT, path)

    def bytes_sent(self, marker):
        """Body bytes sent for requests whose URI contains `marker`."""
        total = 0
        if os.path.exists(self.log):
            with open(self.log) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 3 and marker in parts[0]:
                        total += int(parts[2])
        return total
