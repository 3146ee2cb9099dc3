#!/usr/bin/env python3
"""Side-by-side download benchmark: the engine (nimbradl-get) beside curl and
aria2c on the same loopback file server and the same disk, plus the machine's
references (dd writing the same size; the loopback transfer without disk).

Prints a Markdown table: median wall time of the runs, CPU seconds per GiB
(user + system of the downloading process), peak RSS, and ratios against the
fastest of curl/aria2c (wall) and against curl (CPU). Then measures the bytes
fetched twice after SIGKILLs of the engine driver.

usage: engine_bench.py --driver build/bin/nimbradl-get [--size-mib 1024] [--runs 3]
"""

import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
FILESERVER = os.path.join(HERE, "..", "..", "tools", "fileserver", "fileserver.py")


class Server:
    def __init__(self, root):
        self.process = subprocess.Popen([sys.executable, FILESERVER, "--root", root],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        self.port = int(line.rsplit(":", 1)[1])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def control(self, command):
        request = urllib.request.Request(self.url("/_control"), json.dumps(command).encode(),
                                         {"Content-Type": "application/json"})
        urllib.request.urlopen(request).read()

    def bytes_sent(self, path):
        stats = json.loads(urllib.request.urlopen(self.url("/_stats")).read())
        return stats.get(path, {}).get("bytes", 0)

    def stop(self):
        self.process.kill()
        self.process.wait()


def peak_rss_kib(pid):
    """VmHWM of a running process: its peak RSS since exec."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_measured(argv):
    """(wall seconds, cpu seconds, peak RSS KiB, exit status) of one child.

    The peak RSS is sampled from /proc every few milliseconds: the kernel's
    own figure for a child also counts the forking parent's memory.
    """
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            break
        peak = max(peak, peak_rss_kib(process.pid))
        time.sleep(0.003)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, peak, process.returncode


def drop_output(path):
    for candidate in (path, path + ".ttd"):
        if os.path.exists(candidate):
            os.remove(candidate)
    subprocess.run(["sync"], check=False)


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        for i in range(size >> 20):
            f.write(block[i % 251:] + block[:i % 251])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--kills", type=int, default=10)
    args = parser.parse_args()
    size = args.size_mib << 20
    gib = size / float(1 << 30)

    work = tempfile.mkdtemp(prefix="ferrovane-bench-", dir="/var/tmp")
    server = None
    try:
        serve_dir = os.path.join(work, "serve")
        os.mkdir(serve_dir)
        make_file(os.path.join(serve_dir, "big.bin"), size)
        server = Server(serve_dir)
        out = os.path.join(work, "out.bin")
        plain = server.url("/big.bin?nodigest=1")
        digest = server.url("/big.bin")
        urllib.request.urlopen(digest).read(1)  # warm the server's digest cache
        aria = ["aria2c", "-q", "--allow-overwrite=true", "--auto-file-renaming=false",
                "--file-allocation=falloc", "--summary-interval=0", "-d", work, "-o", "out.bin"]
        rows = [
            ("engine, 1 connection", [args.driver, "--quiet", "--connections", "1", plain, out]),
            ("engine, 8 connections", [args.driver, "--quiet", "--connections", "8", plain, out]),
            ("engine, 8 connections + MD5 check", [args.driver, "--quiet", "--connections", "8", digest, out]),
            ("curl, 1 connection", ["curl", "-s", "-o", out, plain]),
            ("curl, then fdatasync of its file (the engine's durability)",
             ["sh", "-c", 'curl -s -o "$0" "$1" && sync --data "$0"', out, plain]),
            ("aria2c, 1 connection", aria + ["-x1", "-s1", plain]),
            ("aria2c, 8 connections", aria + ["-x8", "-s8", "-k1M", plain]),
            ("reference: dd 1 MiB blocks", ["dd", "if=/dev/zero", "of=" + out, "bs=1M",
                                            "count=%d" % args.size_mib]),
            ("reference: dd + fdatasync", ["dd", "if=/dev/zero", "of=" + out, "bs=1M",
                                           "count=%d" % args.size_mib, "conv=fdatasync"]),
            ("reference: loopback, no disk (curl)", ["curl", "-s", "-o", "/dev/null", plain]),
        ]
        # Rounds over all rows rather than all runs of one row: a slow spell of
        # the machine then spreads over every row instead of spoiling one.
        all_samples = {name: [] for name, _ in rows}
        for _ in range(args.runs):
            for name, argv in rows:
                drop_output(out)
                all_samples[name].append(run_measured(argv))
        results = {}
        for name, _ in rows:
            samples = all_samples[name]
            failed = [s for s in samples if s[3] != 0]
            wall = statistics.median(s[0] for s in samples)
            cpu = statistics.median(s[1] for s in samples) / gib
            rss = max(s[2] for s in samples) / 1024.0
            results[name] = (wall, cpu, rss, bool(failed))
        drop_output(out)

        fastest = min(results["curl, 1 connection"][0], results["aria2c, 1 connection"][0],
                      results["aria2c, 8 connections"][0])
        curl_cpu = results["curl, 1 connection"][1]
        print("%d MiB file, median of %d runs, loopback server, same disk\n" % (args.size_mib, args.runs))
        print("| run | wall s | wall / fastest of curl, aria2c | CPU s per GiB | CPU / curl | peak RSS MiB |")
        print("|---|---|---|---|---|---|")
        for name, _ in rows:
            wall, cpu, rss, failed = results[name]
            print("| %s%s | %.2f | %.2f | %.2f | %.2f | %.1f |" % (
                name, " (FAILED)" if failed else "", wall, wall / fastest, cpu, cpu / curl_cpu, rss))

        print()
        for label, throttle in (("throttled to 8 x 2 MB/s", 2000000), ("full loopback speed", 0)):
            print("SIGKILL, %s: %s" % (label, measure_kills(server, args.driver, out, size, args.kills, throttle)))
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


def measure_kills(server, driver, out, size, kills, throttle):
    """Kills the driver at random moments, completes the file, returns the re-fetch figure."""
    drop_output(out)
    rules = {"/big.bin": {"throttle": throttle, "nodigest": 1}} if throttle else \
        {"/big.bin": {"nodigest": 1}}
    server.control({"clear_rules": True, "reset_stats": True, "rules": rules})
    argv = [driver, "--quiet", "--connections", "8", server.url("/big.bin"), out]
    rng = random.Random(7)
    for _ in range(kills):
        process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.3, 1.2) if throttle else rng.uniform(0.05, 0.4))
        process.send_signal(signal.SIGKILL)
        process.wait()
    server.control({"clear_rules": True, "rules": {"/big.bin": {"nodigest": 1}}})
    final = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    refetched = server.bytes_sent("/big.bin") - size
    server.control({"clear_rules": True})
    drop_output(out)
    return "%d kills, exit %d, %.1f MiB fetched twice, %.2f MiB per kill" % (
        kills, final.returncode, refetched / 2.0 ** 20, refetched / 2.0 ** 20 / kills)


if __name__ == "__main__":
    main()
