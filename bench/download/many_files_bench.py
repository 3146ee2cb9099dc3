#!/usr/bin/env python3
"""Time per completed file of the whole pipeline as the task list grows.

  many_files_bench.py <build/bin> [counts=100,1000,10000] [bytes per file=1024]

For each count, a game of that many small files (plus the installer) is
served by the local file server and fetched by ferrovane-cli with the limit
lifted. Reports wall seconds, milliseconds per file and CPU milliseconds per
file: with bookings that touch only their own row, the time per file stays
flat as the list grows. In the same run, from the same server, libcurl alone
(bench_curl_files) fetches the list one file after another, once as it
comes and once with an fdatasync and a rename per file: the yardstick.

  --baseline DIR  another build's bin folder (e.g. the one before a change):
                  its pipeline runs on the same game and server, in turn
                  with this one (the order alternating between rounds)
  --rounds N      rounds per count (default 1)

The load average is printed with every round: the machine may be shared.
bench_curl_files is taken from the first of the bin folders that has it,
else from the checkout's build/bin (a Release tree without tests lacks it).
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sample-game")
)
import samplegame  # noqa: E402
from pipeline_bench import run_timed  # noqa: E402


def small_game(served, count, size):
    os.makedirs(served, exist_ok=True)
    files = [("f%05d.dat" % i, size) for i in range(count)]
    return samplegame.make_files(served, files)


def run(build_bins, count, size, curl_bin):
    """Per bin folder (in the order given) the pipeline's wall and CPU
    seconds, then libcurl plain and with a sync per file."""
    work = tempfile.mkdtemp(prefix="ferrovane-many-")
    try:
        served = os.path.join(work, "served")
        tasks = small_game(served, count, size)
        with samplegame.FileServer(served) as server:
            pipelines = [
                pipeline(build_bin, server, tasks, os.path.join(work, "run%d" % i))
                for i, build_bin in enumerate(build_bins)
            ]
            yardsticks = [
                curl_files(curl_bin, server, tasks, os.path.join(work, "curl-%s" % mode), mode)
                for mode in ("plain", "sync")
            ]
        return pipelines, yardsticks, len(tasks)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def pipeline(build_bin, server, tasks, work):
    """Wall and CPU seconds of ferrovane-cli fetching the whole game."""
    program = os.path.join(work, "program")
    samplegame.make_program_folder(program, build_bin, samplegame.manifest(server, tasks))
    env = samplegame.isolated_environment(os.path.join(work, "runtime"))
    command = [
        os.path.join(program, "ferrovane-cli"),
        "--dir",
        os.path.join(work, "downloads"),
        "--limit",
        "unlimited",
    ]
    wall, _, cpu = run_timed(command, env)
    return wall, cpu


def find_curl_bin(folders):
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in folders + [os.path.join(here, "..", "..", "build", "bin")]:
        if os.path.exists(os.path.join(folder, "bench_curl_files")):
            return folder
    raise SystemExit("bench_curl_files not found: build it (ninja -C build bench_curl_files)")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def curl_files(curl_bin, server, tasks, folder, mode):
    """Wall and CPU seconds of libcurl alone fetching the same files."""
    os.makedirs(folder)
    listing = "".join(
        "%s\t%s\n" % (server.url(name), os.path.join(folder, name)) for name, *_ in tasks
    )
    command = [os.path.join(curl_bin, "bench_curl_files")] + (["--sync"] if mode == "sync" else [])
    cpu_before = children_cpu()
    start = time.monotonic()
    result = subprocess.run(command, input=listing, capture_output=True, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        raise SystemExit("bench_curl_files failed: " + result.stderr[-2000:])
    return wall, children_cpu() - cpu_before


def parse(argv):
    options = {"baseline": None, "rounds": 1}
    positional = []
    i = 0
    while i < len(argv):
        if argv[i] in ("--baseline", "--rounds") and i + 1 < len(argv):
            options[argv[i][2:]] = argv[i + 1]
            i += 2
        else:
            positional.append(argv[i])
            i += 1
    if not positional:
        raise SystemExit(__doc__)
    build_bin = os.path.abspath(positional[0])
    counts = [
        int(c) for c in (positional[1] if len(positional) > 1 else "100,1000,10000").split(",")
    ]
    size = int(positional[2]) if len(positional) > 2 else 1024
    baseline = os.path.abspath(options["baseline"]) if options["baseline"] else None
    return build_bin, counts, size, baseline, int(options["rounds"])


def main():
    build_bin, counts, size, baseline, rounds = parse(sys.argv[1:])
    named = [("ferrovane-cli (whole pipeline)", build_bin)]
    if baseline:
        named.append(("baseline ferrovane-cli", baseline))
    curl_bin = find_curl_bin([b for _, b in named])
    print("%8s  %-30s %8s %12s %12s" % ("files", "what", "wall s", "ms per file", "CPU ms/file"))
    measured = {name: [] for name, _ in named}
    measured["curl"] = []
    for count in counts:
        for round_ in range(rounds):
            order = named if round_ % 2 == 0 else named[::-1]
            print("load average %.2f %.2f %.2f" % os.getloadavg(), flush=True)
            results, (plain, synced), files = run([b for _, b in order], count, size, curl_bin)
            rows = [(name, wall, cpu) for (name, _), (wall, cpu) in zip(order, results)]
            rows += [
                ("libcurl alone", plain[0], plain[1]),
                ("libcurl + fdatasync per file", synced[0], synced[1]),
            ]
            for name, seconds, cpu_seconds in rows:
                print(
                    "%8d  %-30s %8.2f %12.2f %12.2f"
                    % (files, name, seconds, seconds * 1000 / files, cpu_seconds * 1000 / files)
                )
            for (name, _), (wall, _cpu) in zip(order, results):
                print("%8d  %s / (libcurl + fdatasync): %.2f" % (files, name, wall / synced[0]))
                measured[name].append((count, files, wall))
            measured["curl"].append((count, files, synced[0]))
            sys.stdout.flush()
    # The cost of one more file, start-up (opening the two encrypted
    # databases, about 0.2 s) taken out: the difference between two counts
    # (medians of the rounds).
    for name, rows in measured.items():
        by_count = {}
        for count, files, wall in rows:
            by_count.setdefault(count, (files, []))[1].append(wall)
        points = [(files, statistics.median(walls)) for files, walls in by_count.values()]
        for (n1, w1), (n2, w2) in zip(points, points[1:]):
            label = "libcurl + fdatasync" if name == "curl" else name
            print(
                "from %d to %d files, each further file: %s %.2f ms"
                % (n1, n2, label, (w2 - w1) * 1000 / (n2 - n1))
            )


if __name__ == "__main__":
    main()
