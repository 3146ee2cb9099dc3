#!/usr/bin/env python3
"""Background mode on an emulated household line: the line it uses, the delay
it adds, and the room it leaves, side by side with the engine without it, a
plain curl and aria2c -x8.

    sudo python3 bench/wan/polite_bench.py --bin build/bin [--only on,off,curl,aria2c]
        [--seconds 8] [--rounds 1]

The line is wanlink's B20: 20 Mbit/s, 20 ms each way, a tbf queue of 500 ms
(a modem's deep buffer), no loss. For each downloader, in this order:

  - the idle round trip: an ICMP echo across the line every 0.1 s for 4 s
    (the script's own ping: the machine need not have one);
  - a single curl alone for 6 s, as a check of the line (its rate is printed
    beside the run), then 1.5 s for its queue to drain;
  - the downloader alone: after 4 s to start, ping every 0.1 s for
    --seconds, and the line's use over the same time (bytes on the client's
    interface, headers included, against 20 Mbit/s);
  - a competing curl started meanwhile: its rate in each second of its first
    8, the share of the line it has in its 5th second and when it first held
    70 % of it over a second.

The goals of background mode: >= 80 % of the line alone, ping p95 at most
25 ms above idle, the competing curl at >= 70 % of the line within 5 s.
Needs root, ip, tc, iptables, nginx, curl and nfq-delay (else it says what
is missing); aria2c's row is left out when it is not installed.
"""

import argparse
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wanlink  # noqa: E402

MiB = 1 << 20
FILE_SIZE = 512 * MiB  # sparse: never read whole in one run
LINE_BITS = 20e6
CHECK_SECONDS = 6
IDLE_PING_SECONDS = 4
WARM_UP = 4.0
COMPETING_SECONDS = 8
SAMPLE_EVERY = 0.25
# The line's queue empties (half a second) after a download stops.
DRAIN = 1.5


def icmp_checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def ping_across(seconds, address=wanlink.SERVER_ADDRESS, every=0.1):
    """Prints "time=MS" for each ICMP echo answered; one sent every `every`
    seconds, each waited for until the next is due (a lost one is left out)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    ident = os.getpid() & 0xFFFF
    sent = {}
    end = time.monotonic() + seconds
    sequence = 0
    next_send = time.monotonic()
    while time.monotonic() < end + 1.0:
        now = time.monotonic()
        if now >= next_send and now < end:
            sequence = (sequence + 1) & 0xFFFF
            header = struct.pack("!BBHHH", 8, 0, 0, ident, sequence)
            payload = b"ferrovane-ping" * 4
            checksum = icmp_checksum(header + payload)
            packet = struct.pack("!BBHHH", 8, 0, checksum, ident, sequence) + payload
            sent[sequence] = now
            sock.sendto(packet, (address, 0))
            next_send += every
        wait = max(0.001, min(next_send, end + 1.0) - time.monotonic())
        ready, _, _ = select.select([sock], [], [], wait)
        if not ready:
            continue
        data = sock.recv(2048)
        header_length = (data[0] & 0x0F) * 4
        kind, _, _, got_ident, got_sequence = struct.unpack(
            "!BBHHH", data[header_length : header_length + 8]
        )
        if kind == 0 and got_ident == ident and got_sequence in sent:
            print("time=%.2f" % ((time.monotonic() - sent.pop(got_sequence)) * 1000))
    sys.stdout.flush()


def percentile(values, share):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, int(round(share * (len(ordered) - 1)))))
    return ordered[index]


class Line:
    def __init__(self, link, nginx, work):
        self.link = link
        self.nginx = nginx
        self.work = work
        self.count = 0

    def target(self):
        self.count += 1
        return os.path.join(self.work, "out%d" % self.count)

    def url(self, tag):
        self.count += 1
        return self.nginx.url("/big.bin?%s%d" % (tag, self.count))

    def rx_bytes(self):
        out = subprocess.run(
            self.link.client_command(["cat", "/sys/class/net/fvwan-c/statistics/rx_bytes"]),
            capture_output=True,
            text=True,
        ).stdout
        return int(out.strip() or 0)

    def start(self, command):
        return subprocess.Popen(
            self.link.client_command(command),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )

    def ping(self, seconds):
        """Round trips in ms, one ICMP echo every 0.1 s for `seconds` (this
        script's own ping, run in the client's namespace)."""
        out = subprocess.run(
            self.link.client_command(
                [sys.executable, os.path.abspath(__file__), "--ping", str(seconds)]
            ),
            capture_output=True,
            text=True,
        ).stdout
        return [float(m) for m in re.findall(r"time=([0-9.]+)", out)]

    def curl_alone(self):
        target = self.target()
        process = self.start(["curl", "-s", "-o", target, self.url("check")])
        time.sleep(1)
        start_bytes, started = size_of(target), time.monotonic()
        time.sleep(CHECK_SECONDS - 1)
        rate = (size_of(target) - start_bytes) / (time.monotonic() - started)
        stop(process)
        remove(target)
        return rate


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.exists(path):
        os.remove(path)


stop = wanlink.stop_process


def downloaders(args, line):
    engine = os.path.join(os.path.abspath(args.bin), "nimbradl-get")

    def nimbradl(background):
        def command(target):
            extra = ["--background"] if background else []
            return [engine, "--connections", "10", "--quiet"] + extra + [line.url("e"), target]

        return command

    def curl(target):
        return ["curl", "-s", "-o", target, line.url("c")]

    def aria2c(target):
        os.makedirs(target, exist_ok=True)
        return [
            "aria2c",
            "-q",
            "-x8",
            "-s8",
            "-k1M",
            "--file-allocation=none",
            "--allow-overwrite=true",
            "-d",
            target,
            "-o",
            "out",
            line.url("a"),
        ]

    rows = {
        "on": ("engine, background mode on", nimbradl(True)),
        "off": ("engine, background mode off", nimbradl(False)),
        "curl": ("curl", curl),
        "aria2c": ("aria2c -x8", aria2c),
    }
    chosen = []
    for name in args.only.split(","):
        if name == "aria2c" and shutil.which("aria2c") is None:
            print("aria2c is not installed: its row is left out")
            continue
        chosen.append(rows[name])
    return chosen


def measure(line, label, command, seconds):
    idle = line.ping(IDLE_PING_SECONDS)
    check = line.curl_alone()
    time.sleep(DRAIN)  # the check's queue drains
    target = line.target()
    process = line.start(command(target))
    try:
        time.sleep(WARM_UP)
        before, started = line.rx_bytes(), time.monotonic()
        loaded = line.ping(seconds)
        used = (line.rx_bytes() - before) * 8 / (time.monotonic() - started) / LINE_BITS
        # A competing curl, its bytes sampled every quarter second.
        competing_target = line.target()
        competing = line.start(["curl", "-s", "-o", competing_target, line.url("x")])
        samples = []
        begun = time.monotonic()
        while time.monotonic() - begun < COMPETING_SECONDS:
            samples.append((time.monotonic() - begun, size_of(competing_target)))
            time.sleep(SAMPLE_EVERY)
        stop(competing)
        remove(competing_target)
    finally:
        stop(process)
        remove(target)
    # The competing curl's share of the line's payload (1448 of 1514 bytes).
    payload_line = LINE_BITS / 8 * 1448 / 1514
    per_second = []
    for second in range(COMPETING_SECONDS):
        inside = [s for s in samples if second <= s[0] <= second + 1]
        if len(inside) >= 2:
            per_second.append((inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0]))
    reached = None
    for i, (t, b) in enumerate(samples):
        later = [s for s in samples[i:] if s[0] - t >= 1.0]
        if later and (later[0][1] - b) / (later[0][0] - t) >= 0.7 * payload_line:
            reached = later[0][0]
            break
    fifth = per_second[4] / payload_line if len(per_second) > 4 else float("nan")
    idle_p95, loaded_p95 = percentile(idle, 0.95), percentile(loaded, 0.95)
    print("  %s" % label)
    print(
        "    alone: %3.0f %% of the line; ping p50 %.0f ms, p95 %.0f ms (idle p95 %.0f): "
        "+%.0f ms at p95"
        % (used * 100, percentile(loaded, 0.5), loaded_p95, idle_p95, loaded_p95 - idle_p95)
    )
    print(
        "    a competing curl: %s KB/s in its seconds 1..%d; %.0f %% of the line in its 5th; "
        "70 %% reached %s"
        % (
            " ".join("%.0f" % (r / 1024) for r in per_second),
            len(per_second),
            fifth * 100,
            "after %.1f s" % reached if reached is not None else "never",
        )
    )
    print(
        "    check: one curl alone %.0f KB/s (%.0f %% of the line)"
        % (check / 1024, check / payload_line * 100)
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--only", default="on,off,curl,aria2c")
    parser.add_argument("--seconds", type=int, default=8, help="ping under load, seconds")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--ping", type=float, help=argparse.SUPPRESS)
    if "--ping" in sys.argv:  # the ping itself, inside the client's namespace
        ping_across(float(sys.argv[sys.argv.index("--ping") + 1]))
        return 0
    args = parser.parse_args()
    profile = wanlink.PROFILES["B20"]
    delay_tool = os.path.join(args.bin, "nfq-delay")
    missing = wanlink.missing_requirements(delay_tool)
    for tool in ("nginx", "curl"):
        if shutil.which(tool) is None:
            missing.append(tool)
    if missing:
        print("skipped: it needs " + ", ".join(missing))
        return 0
    work = tempfile.mkdtemp(prefix="ferrovane-politebench-")
    os.chmod(work, 0o755)
    try:
        served = os.path.join(work, "served")
        os.makedirs(served)
        with open(os.path.join(served, "big.bin"), "wb") as f:
            f.truncate(FILE_SIZE)
        print(
            "B20: %d Mbit/s, %d ms each way, tbf queue %d ms (load %s)"
            % (profile.mbit, profile.one_way_ms, profile.queue_ms, os.getloadavg()[0])
        )
        with wanlink.EmulatedLink(profile, delay_tool) as link:
            line = Line(link, wanlink.Nginx(link, served, os.path.join(work, "nginx")), work)
            for number in range(1, args.rounds + 1):
                print("round %d" % number)
                for label, command in downloaders(args, line):
                    measure(line, label, command, args.seconds)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
