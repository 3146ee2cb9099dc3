#!/usr/bin/env python3
"""Side-by-side download benchmark: the engine (nimbradl-get) beside curl,
wget2, aria2c and `openssl md5` on the same loopback file server and the same
disk, in one run.

Every row reports the median wall time, CPU seconds (user + system of the
process tree), peak RSS and the bytes the server sent per byte of the file
(the file server's /_stats). Rows whose tool is not installed are skipped.
Then:
  - the speed limit: the engine under a limit with 1 and 10 connections, the
    rate of every second after the first and of the whole, and bytes served;
  - SIGKILL at full speed with 8 connections, then a resume: bytes fetched
    again (median of the trials) and whether the file is correct;
  - small files: 200 files of 64 KiB through one engine against curl fetching
    the same URLs in one process, and libcurl with an fdatasync and a rename
    per file (bench_curl_files, from the driver's folder or build/bin); each
    run on an empty ext4 of its own (bench/storage/freshdisk.py).

usage: engine_bench.py --driver build/bin/nimbradl-get [--size-mib 1024] [--runs 5]
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "storage"))
import freshdisk  # noqa: E402

FILESERVER = os.path.join(HERE, "..", "..", "tools", "fileserver", "fileserver.py")
MiB = 1 << 20


class Server:
    def __init__(self, root):
        self.process = subprocess.Popen(
            [sys.executable, FILESERVER, "--root", root], stdout=subprocess.PIPE, text=True
        )
        line = self.process.stdout.readline()
        self.port = int(line.rsplit(":", 1)[1])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def control(self, command):
        request = urllib.request.Request(
            self.url("/_control"),
            json.dumps(command).encode(),
            {"Content-Type": "application/json"},
        )
        urllib.request.urlopen(request).read()

    def reset_stats(self):
        self.control({"reset_stats": True})

    def bytes_sent(self, prefix="/"):
        stats = json.loads(urllib.request.urlopen(self.url("/_stats")).read())
        return sum(
            entry.get("bytes", 0) for path, entry in stats.items() if path.startswith(prefix)
        )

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


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


# How often the peak RSS is sampled. Every 3 ms the sampling took enough of
# the second core to slow a verified download (the MD5 on one core, the
# network on the other) by 5 %; a peak reached in a run's last 20 ms is
# missed.
RSS_SAMPLE_SECONDS = 0.02


def run_measured(argv, stdout=subprocess.DEVNULL, text=None):
    """(wall seconds, cpu seconds, peak RSS KiB, exit status) of one child.

    CPU is the child's with its waited-for children (a shell pipeline counts
    whole). The wall ends when the child is reaped. The peak RSS is sampled
    from /proc on a thread of its own (the largest process of the tree): the
    kernel's own figure for a child also counts the forking parent's memory.
    `text`, if given, is the child's standard input.
    """
    before = os.times()
    start = time.monotonic()
    process = subprocess.Popen(
        argv,
        stdout=stdout,
        stderr=subprocess.DEVNULL,
        stdin=subprocess.PIPE if text is not None else None,
    )
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            for pid in [process.pid] + children_of(process.pid):
                peak[0] = max(peak[0], peak_rss_kib(pid))
            done.wait(RSS_SAMPLE_SECONDS)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    process.communicate(text.encode() if text is not None else None)
    wall = time.monotonic() - start
    done.set()
    sampler.join()
    after = os.times()
    cpu = (after.children_user - before.children_user) + (
        after.children_system - before.children_system
    )
    return wall, cpu, peak[0], process.returncode


def drop_output(path):
    for candidate in (path, path + ".ttd"):
        if os.path.exists(candidate):
            os.remove(candidate)
    subprocess.run(["sync"], check=False)


def make_file(path, size):
    block = os.urandom(MiB)
    digest = hashlib.md5()
    with open(path, "wb") as f:
        for i in range(size // MiB):
            piece = block[i % 251 :] + block[: i % 251]
            f.write(piece)
            digest.update(piece)
        rest = size % MiB
        if rest:
            f.write(block[:rest])
            digest.update(block[:rest])
    return digest.hexdigest()


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MiB), b""):
            digest.update(block)
    return digest.hexdigest()


def have(tool):
    return shutil.which(tool) is not None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--limit-kib", type=int, default=1000, help="KB/s of the limit rows")
    parser.add_argument("--limit-mib", type=int, default=12, help="file size of the limit rows")
    parser.add_argument("--kills", type=int, default=5)
    parser.add_argument("--small-files", type=int, default=200)
    parser.add_argument(
        "--skip", default="", help="comma list of sections to skip: rows,limit,kill,small"
    )
    parser.add_argument(
        "--baseline-driver",
        default="",
        help="another nimbradl-get (e.g. of an older commit) to run beside, as 'before:' rows",
    )
    parser.add_argument(
        "--only", default="", help="comma list of words: only rows whose name has one"
    )
    args = parser.parse_args()
    skip = set(filter(None, args.skip.split(",")))
    size = args.size_mib * MiB

    work = tempfile.mkdtemp(prefix="ferrovane-bench-", dir="/var/tmp")
    server = None
    try:
        serve_dir = os.path.join(work, "serve")
        os.mkdir(serve_dir)
        source = os.path.join(serve_dir, "big.bin")
        md5 = make_file(source, size)
        server = Server(serve_dir)
        out = os.path.join(work, "out.bin")
        urllib.request.urlopen(server.url("/big.bin")).read(1)  # warm the server's digest cache
        print("load average at start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
        if "rows" not in skip:
            bench_rows(args, server, work, source, out, md5, size)
        if "limit" not in skip:
            bench_limit(args, server, serve_dir, out)
        if "kill" not in skip:
            bench_kills(args, server, out, size, md5)
        if "small" not in skip:
            bench_small(args, server, serve_dir, work)
        print("load average at end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


def bench_rows(args, server, work, source, out, md5, size):
    gib = size / float(1 << 30)
    plain = server.url("/big.bin?nodigest=1")
    driver = [args.driver, "--quiet"]
    aria = [
        "aria2c",
        "-q",
        "--allow-overwrite=true",
        "--auto-file-renaming=false",
        "--file-allocation=falloc",
        "--summary-interval=0",
        "-d",
        work,
        "-o",
        "out.bin",
    ]
    verified = ["--size", str(size), "--md5", md5]
    rows = [
        ("openssl md5 of the file (page cache)", ["openssl", "md5", source], ["openssl"]),
        ("engine, 1 connection", driver + ["--connections", "1", plain, out], []),
        ("engine, 8 connections", driver + ["--connections", "8", plain, out], []),
        (
            "engine + MD5, 1 connection",
            driver + ["--connections", "1"] + verified + [plain, out],
            [],
        ),
        (
            "engine + MD5, 8 connections",
            driver + ["--connections", "8"] + verified + [plain, out],
            [],
        ),
        ("curl", ["curl", "-s", "-o", out, plain], ["curl"]),
        (
            "curl, then fdatasync",
            ["sh", "-c", 'curl -s -o "$0" "$1" && sync --data "$0"', out, plain],
            ["curl"],
        ),
        (
            "curl | tee file | md5sum",
            ["sh", "-c", 'curl -s "$1" | tee "$0" | md5sum', out, plain],
            ["curl", "md5sum"],
        ),
        ("wget2", ["wget2", "-q", "--no-robots", "-O", out, plain], ["wget2"]),
        (
            "wget2, then fdatasync",
            ["sh", "-c", 'wget2 -q --no-robots -O "$0" "$1" && sync --data "$0"', out, plain],
            ["wget2"],
        ),
        ("aria2c -x1 + MD5", aria + ["-x1", "-s1", "--checksum=md5=" + md5, plain], ["aria2c"]),
        (
            "aria2c -x8 + MD5",
            aria + ["-x8", "-s8", "-k1M", "--checksum=md5=" + md5, plain],
            ["aria2c"],
        ),
    ]
    if args.baseline_driver:
        before = [args.baseline_driver, "--quiet"]
        rows += [
            ("before: engine, 1 connection", before + ["--connections", "1", plain, out], []),
            ("before: engine, 8 connections", before + ["--connections", "8", plain, out], []),
            (
                "before: engine + MD5, 1 connection",
                before + ["--connections", "1"] + verified + [plain, out],
                [],
            ),
            (
                "before: engine + MD5, 8 connections",
                before + ["--connections", "8"] + verified + [plain, out],
                [],
            ),
        ]
    rows = [(name, argv) for name, argv, tools in rows if all(have(t) for t in tools)]
    words = [w for w in args.only.split(",") if w]
    if words:
        rows = [(name, argv) for name, argv in rows if any(w in name for w in words)]
    # Rounds over all rows rather than all runs of one row: a slow spell of
    # the machine then spreads over every row instead of spoiling one.
    samples = {name: [] for name, _ in rows}
    for _ in range(args.runs):
        for name, argv in rows:
            drop_output(out)
            server.reset_stats()
            wall, cpu, rss, status = run_measured(argv)
            served = server.bytes_sent() / float(size)
            if status == 0 and not name.startswith("openssl") and md5_of(out) != md5:
                status = -1
            samples[name].append((wall, cpu, rss, status, served))
    drop_output(out)
    results = {}
    for name, _ in rows:
        s = samples[name]
        results[name] = (
            statistics.median(x[0] for x in s),
            statistics.median(x[1] for x in s),
            max(x[2] for x in s) / 1024.0,
            any(x[3] != 0 for x in s),
            max(x[4] for x in s),
        )
    print(
        "\n%d MiB file, median of %d interleaved runs, loopback server, same disk\n"
        % (args.size_mib, args.runs)
    )
    print("| run | wall s | CPU s per GiB | peak RSS MiB | bytes served per byte (max) |")
    print("|---|---|---|---|---|")
    for name, _ in rows:
        wall, cpu, rss, failed, served = results[name]
        print(
            "| %s%s | %.2f | %.2f | %.1f | %s |"
            % (
                name,
                " (FAILED)" if failed else "",
                wall,
                cpu / gib,
                rss,
                "%.3f" % served if served else "-",
            )
        )
    print()

    def ratio(a, b, column=0):
        if a in results and b in results and results[b][column] > 0:
            return "%.2f" % (results[a][column] / results[b][column])
        return "n/a"

    goals = {"1": "1.05", "8": "1.10"}
    for conns in ("1", "8"):
        plural = "s" if conns == "8" else ""
        verified = "engine + MD5, %s connection%s" % (conns, plural)
        print(
            "verified, %s connection(s): wall / openssl md5 = %s (goal <= %s); / curl|md5sum = %s"
            % (
                conns,
                ratio(verified, "openssl md5 of the file (page cache)"),
                goals[conns],
                ratio(verified, "curl | tee file | md5sum"),
            )
        )
        name = "engine, %s connection%s" % (conns, plural)
        print(
            "unverified, %s connection(s): wall / wget2 = %s (goal <= 1), / wget2 then fdatasync"
            " = %s; wall / curl = %s, CPU / curl = %s"
            % (
                conns,
                ratio(name, "wget2"),
                ratio(name, "wget2, then fdatasync"),
                ratio(name, "curl"),
                ratio(name, "curl", 1),
            )
        )


def progress_run(argv):
    """Runs the driver printing progress; (exit status, [(t, done)])."""
    start = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    points = [(0.0, 0)]
    for line in process.stdout:
        parts = line.split()
        if parts and parts[0] == "progress":
            points.append((time.monotonic() - start, int(parts[1])))
        elif parts and parts[0] == "complete":
            points.append((time.monotonic() - start, int(parts[1])))
    process.wait()
    return process.returncode, points


def bench_limit(args, server, serve_dir, out):
    size = args.limit_mib * MiB
    md5 = make_file(os.path.join(serve_dir, "limited.bin"), size)
    url = server.url("/limited.bin?nodigest=1")
    limit = args.limit_kib * 1024.0
    print("\nspeed limit %d KB/s, %d MiB file" % (args.limit_kib, args.limit_mib))
    print(
        "| connections | whole rate / limit | worst second after the first / limit | bytes served per byte | file |"
    )
    print("|---|---|---|---|---|")
    for conns in (1, 10):
        drop_output(out)
        server.reset_stats()
        status, points = progress_run(
            [
                args.driver,
                "--connections",
                str(conns),
                "--limit",
                str(args.limit_kib),
                "--size",
                str(size),
                "--md5",
                md5,
                url,
                out,
            ]
        )
        served = server.bytes_sent() / float(size)
        rates = []
        for (t0, d0), (t1, d1) in zip(points[1:], points[2:-1]):
            if t1 - t0 > 0.5:
                rates.append((d1 - d0) / (t1 - t0) / limit)
        whole = size / points[-1][0] / limit if len(points) > 1 else 0
        worst = max(rates, key=lambda r: abs(r - 1)) if rates else float("nan")
        ok = "correct" if status == 0 and md5_of(out) == md5 else "WRONG (exit %d)" % status
        print("| %d | %.3f | %.2f | %.3f | %s |" % (conns, whole, worst, served, ok))
    drop_output(out)


def kill_and_resume(argv, resume_argv, server, out, size, md5, moments):
    """SIGKILL of argv at each moment, then resume_argv to the end; MiB the
    server sent again per trial, and whether every file came out right."""
    again = []
    finals = []
    for moment in moments:
        drop_output(out)
        server.reset_stats()
        process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(moment)
        process.send_signal(signal.SIGKILL)
        process.wait()
        final = subprocess.run(
            resume_argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False
        )
        again.append((server.bytes_sent() - size) / float(MiB))
        finals.append(final.returncode == 0 and md5_of(out) == md5)
    return again, finals


def bench_kills(args, server, out, size, md5):
    """SIGKILL at a random moment at full speed, then resume: the bytes fetched
    twice per trial, by the engine at 1 and 8 connections and by curl -C -
    (the same moments for each)."""
    rng = random.Random(7)
    moments = [rng.uniform(0.3, 0.9) for _ in range(args.kills)]
    url = server.url("/big.bin?nodigest=1")
    runs = []
    for connections in (1, 8):
        argv = [args.driver, "--quiet", "--connections", str(connections), url, out]
        runs.append(("engine, %d connection%s" % (connections, "s"[: connections - 1]), argv, argv))
    if have("curl"):
        curl = ["curl", "-s", "-o", out, url]
        runs.append(("curl -C -", curl, ["curl", "-s", "-C", "-", "-o", out, url]))
    print("\nSIGKILL at full speed, then resume: %d trials each, MiB fetched again" % args.kills)
    print("| run | median | trials | files |")
    print("|---|---|---|---|")
    for name, argv, resume in runs:
        again, finals = kill_and_resume(argv, resume, server, out, size, md5, moments)
        correct = all(finals)
        print(
            "| %s | %.2f | %s | %s |"
            % (
                name,
                statistics.median(again),
                " ".join("%.1f" % a for a in again),
                "correct" if correct else "WRONG",
            )
        )
    drop_output(out)


def find_curl_files(driver):
    """bench_curl_files (libcurl with an fdatasync and a rename per file),
    beside the driver or in the checkout's build/bin."""
    for folder in (
        os.path.dirname(os.path.abspath(driver)),
        os.path.join(HERE, "..", "..", "build", "bin"),
    ):
        candidate = os.path.join(folder, "bench_curl_files")
        if os.path.exists(candidate):
            return candidate
    return None


def bench_small(args, server, serve_dir, work):
    count = args.small_files
    folder = os.path.join(serve_dir, "small")
    os.mkdir(folder)
    digests = []
    for i in range(count):
        digests.append(make_file(os.path.join(folder, "f%04d.bin" % i), 64 * 1024))
    urls = [server.url("/small/f%04d.bin?nodigest=1" % i) for i in range(count)]

    def engine(out_dir):
        list_path = os.path.join(work, "small.list")
        with open(list_path, "w") as f:
            for i, url in enumerate(urls):
                f.write(
                    "%s %s %d %s\n"
                    % (url, os.path.join(out_dir, "f%04d.bin" % i), 64 * 1024, digests[i])
                )
        return [args.driver, "--quiet", "--list", list_path], None

    def curl(out_dir):
        argv = ["curl", "-s"]
        for i, url in enumerate(urls):
            argv += ["-o", os.path.join(out_dir, "f%04d.bin" % i), url]
        return argv, None

    def curl_synced(out_dir):
        listing = "".join(
            "%s\t%s\n" % (url, os.path.join(out_dir, "f%04d.bin" % i)) for i, url in enumerate(urls)
        )
        return [curl_files, "--sync"], listing

    rows = [("engine, one process, MD5 each", engine)]
    if have("curl"):
        rows.append(("curl, one process", curl))
    curl_files = find_curl_files(args.driver)
    if curl_files:
        rows.append(("libcurl, fdatasync and rename each", curl_synced))
    if not freshdisk.available():
        print(
            "\n(no fresh disk per run: needs root, mkfs.ext4 and losetup; the runs share the disk)"
        )
    samples = {name: [] for name, _ in rows}
    runs = max(3, args.runs)
    for round_ in range(runs):
        # Each run on an empty ext4 of its own, and each row first in turn:
        # on a shared disk the run after a large deletion pays for it.
        shift = round_ % len(rows)
        for name, make in rows[shift:] + rows[:shift]:
            with freshdisk.fresh_disk(work) as disk:
                out_dir = os.path.join(disk or work, "small-out")
                shutil.rmtree(out_dir, ignore_errors=True)
                os.mkdir(out_dir)
                argv, listing = make(out_dir)
                wall, cpu, _, status = run_measured(argv, text=listing)
                samples[name].append((wall, cpu, status))
                shutil.rmtree(out_dir, ignore_errors=True)
    print("\n%d files of 64 KiB, median of %d interleaved runs" % (count, runs))
    print("| run | ms per file | CPU ms per file |")
    print("|---|---|---|")
    for name, _ in rows:
        s = samples[name]
        failed = any(x[2] != 0 for x in s)
        print(
            "| %s%s | %.2f | %.2f |"
            % (
                name,
                " (FAILED)" if failed else "",
                statistics.median(x[0] for x in s) * 1000 / count,
                statistics.median(x[1] for x in s) * 1000 / count,
            )
        )


if __name__ == "__main__":
    main()
