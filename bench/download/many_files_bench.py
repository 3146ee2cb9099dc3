#!/usr/bin/env python3
"""Time per completed file of the whole pipeline as the task list grows.

  many_files_bench.py <build/bin> [counts=100,1000,10000] [bytes per file=1024]

For each count, a game of that many small files (plus the installer) is
served by the local file server and fetched by ferrovane-cli with the limit
lifted, once as a player starts it and once with --lan off (a game of
32 MiB or more first listens up to 1.5 s for machines of the local network).
Reports wall seconds, milliseconds per file and CPU milliseconds per file:
with bookings that touch only their own row, the time per file stays flat as
the list grows. In the same run, from the same server, libcurl alone
(bench_curl_files) fetches the list one file after another, once as it
comes and once with an fdatasync and a rename per file: the yardstick.

Each run writes on an empty ext4 of its own (bench/storage/freshdisk.py),
and the runs take turns at going first: on a shared disk the run after a
large deletion pays for it.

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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "storage"))
from freshdisk import available, fresh_disk  # noqa: E402


def small_game(served, count, size):
    os.makedirs(served, exist_ok=True)
    files = [("f%05d.dat" % i, size) for i in range(count)]
    return samplegame.make_files(served, files)


def run(runners, count, size):
    """Wall and CPU seconds of each runner (in the order given), each
    writing on a fresh disk of its own where one can be made."""
    work = tempfile.mkdtemp(prefix="ferrovane-many-")
    try:
        served = os.path.join(work, "served")
        tasks = small_game(served, count, size)
        results = []
        with samplegame.FileServer(served) as server:
            for i, (_, runner) in enumerate(runners):
                place = os.path.join(work, "run%d" % i)
                os.makedirs(place)
                with fresh_disk(place) as disk:
                    results.append(runner(server, tasks, place, disk or place))
        return results, len(tasks)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def pipeline(build_bin, extra=()):
    """A runner: ferrovane-cli fetching the whole game into the folder given."""

    def runner(server, tasks, work, folder):
        program = os.path.join(work, "program")
        samplegame.make_program_folder(program, build_bin, samplegame.manifest(server, tasks))
        env = samplegame.isolated_environment(os.path.join(work, "runtime"))
        command = [
            os.path.join(program, "ferrovane-cli"),
            "--dir",
            os.path.join(folder, "downloads"),
            "--limit",
            "unlimited",
        ] + list(extra)
        wall, _, cpu = run_timed(command, env)
        return wall, cpu

    return runner


def find_curl_bin(folders):
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in folders + [os.path.join(here, "..", "..", "build", "bin")]:
        if os.path.exists(os.path.join(folder, "bench_curl_files")):
            return folder
    raise SystemExit("bench_curl_files not found: build it (ninja -C build bench_curl_files)")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def curl_files(curl_bin, mode):
    """A runner: libcurl alone fetching the same files into the folder given."""

    def runner(server, tasks, _work, folder):
        listing = "".join(
            "%s\t%s\n" % (server.url(name), os.path.join(folder, name)) for name, *_ in tasks
        )
        command = [os.path.join(curl_bin, "bench_curl_files")]
        command += ["--sync"] if mode == "sync" else []
        cpu_before = children_cpu()
        start = time.monotonic()
        result = subprocess.run(command, input=listing, capture_output=True, text=True)
        wall = time.monotonic() - start
        if result.returncode != 0:
            raise SystemExit("bench_curl_files failed: " + result.stderr[-2000:])
        return wall, children_cpu() - cpu_before

    return runner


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


CURL_SYNC = "libcurl + fdatasync per file"


def main():
    build_bin, counts, size, baseline, rounds = parse(sys.argv[1:])
    named = [("ferrovane-cli (whole pipeline)", build_bin)]
    if baseline:
        named.append(("baseline ferrovane-cli", baseline))
    curl_bin = find_curl_bin([b for _, b in named])
    runners = [(name, pipeline(b)) for name, b in named]
    # A game of 32 MiB or more waits up to 1.5 s at its start for machines
    # of the local network: a fixed cost, shown apart.
    runners.append(("ferrovane-cli --lan off", pipeline(build_bin, ["--lan", "off"])))
    runners.append(("libcurl alone", curl_files(curl_bin, "plain")))
    runners.append((CURL_SYNC, curl_files(curl_bin, "sync")))
    if not available():
        print("no fresh disk per run (needs root, mkfs.ext4, losetup): the runs share the disk")
    print("%8s  %-30s %8s %12s %12s" % ("files", "what", "wall s", "ms per file", "CPU ms/file"))
    measured = {name: [] for name, _ in runners}
    for count in counts:
        for round_ in range(rounds):
            # Every runner takes every place in turn.
            shift = round_ % len(runners)
            order = runners[shift:] + runners[:shift]
            print("load average %.2f %.2f %.2f" % os.getloadavg(), flush=True)
            results, files = run(order, count, size)
            by_name = {name: result for (name, _), result in zip(order, results)}
            for name, _ in runners:
                seconds, cpu_seconds = by_name[name]
                print(
                    "%8d  %-30s %8.2f %12.2f %12.2f"
                    % (files, name, seconds, seconds * 1000 / files, cpu_seconds * 1000 / files)
                )
                measured[name].append((count, files, seconds))
            for name, _ in runners:
                if name.startswith("ferrovane-cli") or name.startswith("baseline"):
                    print(
                        "%8d  %s / (libcurl + fdatasync): %.2f"
                        % (files, name, by_name[name][0] / by_name[CURL_SYNC][0])
                    )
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
            print(
                "from %d to %d files, each further file: %s %.2f ms"
                % (n1, n2, name, (w2 - w1) * 1000 / (n2 - n1))
            )


if __name__ == "__main__":
    main()
