#!/usr/bin/env python3
"""How steady the engine keeps a speed limit, second by second, on loopback
and on the emulated P2 link, side by side with another build and with
curl --limit-rate.

    sudo python3 bench/wan/limit_bench.py --bin build/bin [--baseline-bin OLD/bin]
        [--links loopback,P2] [--rounds 2] [--seconds 20] [--limit 1000]

For every run it prints the rate of each second (times the limit), the share
of seconds within +-10 % of the limit, the busiest second and the average
over the whole run (from the start of the program, and from its first byte).
nimbradl-get's seconds come from its progress lines (the bytes it holds,
timestamped here as each line arrives); curl's from the bytes it wrote
(/proc/PID/io), sampled every second. The last, partial second is left out.

On loopback the server is the local file server stand-in (tools/fileserver);
on P2 (50 ms each way, 50 Mbit/s, 0.5 % loss of the server's data) nginx over
bench/wan/wanlink.py, and each round also prints a single unlimited curl's
rate beside the Mathis prediction for one flow, as a check of the link.
P2 needs root, namespaces, tc, iptables, nginx and nfq-delay (else skipped).
The goal: >= 95 % of seconds within +-10 %, the average within +-1 %, no
second above 1.2 times the limit.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
import wanlink  # noqa: E402

MiB = 1 << 20
# What the single curl checking the link fetches.
CHECK_SIZE = 8 * MiB


def uptime_load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def wchar(pid):
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Run:
    """One run of nimbradl-get: the bytes it held (its progress lines, timed
    here as each arrives) and the bytes that reached its host (`wire`, the
    client's packet counter), every second since its start."""

    def __init__(self, command, wire):
        self.samples = []  # (seconds since start, bytes held)
        self.wire = []  # (seconds since start, bytes arrived)
        self.started = time.monotonic()
        base = wire()
        self.process = subprocess.Popen(
            command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True
        )
        self.ended = None
        reader = threading.Thread(target=self._read_progress, daemon=True)
        reader.start()
        second = 1
        while self.ended is None:
            time.sleep(max(0.0, self.started + second - time.monotonic()))
            arrived = wire() - base
            self.wire.append((time.monotonic() - self.started, arrived))
            second += 1
        reader.join(timeout=5)

    def _read_progress(self):
        for line in self.process.stdout:
            m = re.match(r"progress (\d+) ", line)
            if m:
                self.samples.append((time.monotonic() - self.started, int(m.group(1))))
        self.process.wait(timeout=900)
        self.ended = time.monotonic()


def rates_of(samples, limit):
    """Rate / limit between consecutive samples (the last, partial one out)."""
    points = [(0.0, 0)] + samples
    rates = [
        (b1 - b0) / (t1 - t0) / limit
        for (t0, b0), (t1, b1) in zip(points, points[1:])
        if t1 - t0 > 0.2
    ]
    return rates[:-1] if len(rates) > 1 else rates


def summary(rates):
    within = sum(1 for r in rates if 0.9 <= r <= 1.1)
    return "within +-10%% %5.1f %%  busiest %.2f" % (
        100 * within / len(rates) if rates else 0,
        max(rates) if rates else 0,
    )


def print_run(label, run, size, limit):
    whole = run.ended - run.started
    first_byte = next((t for t, b in run.wire if b > 64 * 1024), 1.0)
    held = rates_of(run.samples, limit)
    wire = rates_of(run.wire, limit)
    print(
        "    %-20s average %.3f, from the first second with bytes %.3f%s"
        % (
            label,
            size / whole / limit,
            size / (whole - max(0.0, first_byte - 1)) / limit,
            "" if run.process.returncode == 0 else "  FAILED (exit %d)" % run.process.returncode,
        )
    )
    print("      held: %s; per second %s" % (summary(held), " ".join("%.2f" % r for r in held)))
    arrived = run.wire[-1][1] if run.wire else 0
    print(
        "      wire: %s, %.3f bytes arrived per byte; per second %s"
        % (summary(wire), arrived / size, " ".join("%.2f" % r for r in wire))
    )


def mathis_rate(profile):
    """Bytes/s one Reno-like flow reaches: MSS / RTT * 1.22 / sqrt(p)."""
    rtt = 2 * profile.one_way_ms / 1000
    return 1448 / rtt * 1.22 / (profile.loss_percent / 100) ** 0.5


def counter(run_in_namespace, device, port):
    """A packet counter of the server's data arriving at the client; returns
    a function giving the payload bytes counted so far (headers out)."""
    rule = ["INPUT", "-i", device, "-p", "tcp", "--sport", str(port)]
    subprocess.run(run_in_namespace(["iptables", "-I"] + rule), check=True)

    def payload():
        listing = subprocess.run(
            run_in_namespace(["iptables", "-nvxL", "INPUT"]),
            capture_output=True,
            text=True,
            check=True,
        ).stdout
        for line in listing.splitlines():
            fields = line.split()
            if "spt:%d" % port in line and len(fields) > 2:
                # 52 bytes of IP and TCP headers (with timestamps) per packet.
                return int(fields[1]) - 52 * int(fields[0])
        return 0

    return payload


class Bench:
    def __init__(self, args):
        self.args = args
        self.limit = args.limit * 1024
        self.size = self.limit * args.seconds
        self.work = tempfile.mkdtemp(prefix="ferrovane-limitbench-")
        os.chmod(self.work, 0o755)
        self.served = os.path.join(self.work, "served")
        os.makedirs(self.served)
        with open(os.path.join(self.served, "steady.bin"), "wb") as f:
            f.write(os.urandom(self.size))
        self.count = 0

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def target(self):
        self.count += 1
        return os.path.join(self.work, "out%d.bin" % self.count)

    def tools(self):
        tools = [("nimbradl-get", self.args.bin)]
        if self.args.baseline_bin:
            tools.append(("nimbradl-get before", self.args.baseline_bin))
        return tools

    def command(self, folder, url, target):
        return [
            os.path.join(os.path.abspath(folder), "nimbradl-get"),
            "--connections",
            str(self.args.connections),
            "--limit",
            str(self.args.limit),
            url,
            target,
        ]

    def rounds(self, wrap, url, wire, link_check=None):
        for number in range(1, self.args.rounds + 1):
            print("  round %d (load %s)" % (number, uptime_load()))
            if link_check:
                link_check()
            for label, folder in self.tools():
                target = self.target()
                run = Run(wrap(self.command(folder, url + "?%d" % self.count, target)), wire)
                print_run(label, run, self.size, self.limit)
                if os.path.exists(target):
                    os.remove(target)

    def loopback(self):
        """The file server stand-in on the loopback of a namespace of its own
        (so the packet counter sees this run alone)."""
        print("\nloopback, %d MiB, limit %d KB/s" % (self.size // MiB, self.args.limit))
        namespace = "fvlimit-%d" % os.getpid()
        subprocess.run(["ip", "netns", "add", namespace], check=True)

        def inside(cmd):
            return ["ip", "netns", "exec", namespace] + cmd

        server = None
        try:
            subprocess.run(inside(["ip", "link", "set", "dev", "lo", "up"]), check=True)
            server = subprocess.Popen(
                inside(
                    [
                        sys.executable,
                        os.path.join(ROOT, "tools", "fileserver", "fileserver.py"),
                        "--root",
                        self.served,
                    ]
                ),
                stdout=subprocess.PIPE,
                text=True,
            )
            address = server.stdout.readline().split()[1]
            wire = counter(inside, "lo", int(address.split(":")[1]))
            self.rounds(inside, "http://%s/steady.bin" % address, wire)
        finally:
            if server:
                server.terminate()
                server.wait()
            subprocess.run(["ip", "netns", "del", namespace])

    def p2(self):
        profile = wanlink.PROFILES["P2"]
        delay_tool = os.path.join(self.args.bin, "nfq-delay")
        missing = wanlink.missing_requirements(delay_tool)
        if shutil.which("nginx") is None:
            missing.append("nginx")
        if missing:
            print("\nP2 skipped: it needs " + ", ".join(missing))
            return
        print(
            "\nP2 (%d ms each way, %d Mbit/s, %.1f %% loss), %d MiB, limit %d KB/s"
            % (
                profile.one_way_ms,
                profile.mbit,
                profile.loss_percent,
                self.size // MiB,
                self.args.limit,
            )
        )
        with wanlink.EmulatedLink(profile, delay_tool) as link:
            nginx = wanlink.Nginx(link, self.served, os.path.join(self.work, "nginx"))
            wire = counter(link.client_command, "fvwan-c", wanlink.NGINX_PORT)

            def link_check():
                print("    " + single_flow(link, nginx, self.target(), self.limit, profile))

            self.rounds(link.client_command, nginx.url("/steady.bin"), wire, link_check)


def single_flow(link, nginx, target, limit, profile):
    """A single unlimited curl over the link beside the Mathis prediction."""
    started = time.monotonic()
    subprocess.run(
        link.client_command(["curl", "-s", "-r", "0-%d" % (CHECK_SIZE - 1), "-o", target])
        + [nginx.url("/steady.bin?check%d" % int(started * 1000))],
        timeout=900,
    )
    rate = os.path.getsize(target) / (time.monotonic() - started)
    os.remove(target)
    return (
        "one curl, no limit, %d MiB: %.0f KB/s (%.2f x the limit); Mathis for one flow: "
        "%.0f KB/s" % (CHECK_SIZE // MiB, rate / 1024, rate / limit, mathis_rate(profile) / 1024)
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--baseline-bin", help="another build's bin folder, run beside")
    parser.add_argument("--links", default="loopback,P2")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--seconds", type=int, default=20, help="the file, in seconds of the limit")
    parser.add_argument("--limit", type=int, default=1000, help="KB/s (1 KB = 1024 bytes)")
    parser.add_argument("--connections", type=int, default=10)
    args = parser.parse_args()
    bench = Bench(args)
    try:
        for link in args.links.split(","):
            {"loopback": bench.loopback, "P2": bench.p2}[link]()
    finally:
        bench.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
