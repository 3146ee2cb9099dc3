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
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sample-game")
)
import samplegame  # noqa: E402


def small_game(served, count, size):
    os.makedirs(served, exist_ok=True)
    files = [("f%05d.dat" % i, size) for i in range(count)]
    return samplegame.make_files(served, files)


def run(build_bin, count, size):
    work = tempfile.mkdtemp(prefix="ferrovane-many-")
    try:
        served = os.path.join(work, "served")
        program = os.path.join(work, "program")
        tasks = small_game(served, count, size)
        with samplegame.FileServer(served) as server:
            samplegame.make_program_folder(program, build_bin, samplegame.manifest(server, tasks))
            env = samplegame.isolated_environment(os.path.join(work, "runtime"))
            command = [
                os.path.join(program, "ferrovane-cli"),
                "--dir",
                os.path.join(work, "downloads"),
                "--limit",
                "unlimited",
            ]
            cpu_before = children_cpu()
            start = time.monotonic()
            result = subprocess.run(
                command,
                env=env,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE,
                stdin=subprocess.DEVNULL,
                text=True,
            )
            wall = time.monotonic() - start
            cpu = children_cpu() - cpu_before
            if result.returncode != 0:
                raise SystemExit(
                    "ferrovane-cli failed with %d: %s" % (result.returncode, result.stderr[-2000:])
                )
            yardsticks = [
                curl_files(build_bin, server, tasks, os.path.join(work, "curl-%s" % mode), mode)
                for mode in ("plain", "sync")
            ]
        return (wall, cpu), yardsticks, len(tasks)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def curl_files(build_bin, server, tasks, folder, mode):
    """Wall and CPU seconds of libcurl alone fetching the same files."""
    os.makedirs(folder)
    listing = "".join(
        "%s\t%s\n" % (server.url(name), os.path.join(folder, name)) for name, *_ in tasks
    )
    command = [os.path.join(build_bin, "bench_curl_files")] + (["--sync"] if mode == "sync" else [])
    cpu_before = children_cpu()
    start = time.monotonic()
    result = subprocess.run(command, input=listing, capture_output=True, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        raise SystemExit("bench_curl_files failed: " + result.stderr[-2000:])
    return wall, children_cpu() - cpu_before


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build_bin = os.path.abspath(sys.argv[1])
    counts = [int(c) for c in (sys.argv[2] if len(sys.argv) > 2 else "100,1000,10000").split(",")]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
    print("%8s  %-28s %8s %12s %12s" % ("files", "what", "wall s", "ms per file", "CPU ms/file"))
    measured = []
    for count in counts:
        (wall, cpu), (plain, synced), files = run(build_bin, count, size)
        rows = [
            ("ferrovane-cli (whole pipeline)", wall, cpu),
            ("libcurl alone", plain[0], plain[1]),
            ("libcurl + fdatasync per file", synced[0], synced[1]),
        ]
        for name, seconds, cpu_seconds in rows:
            print(
                "%8d  %-28s %8.2f %12.2f %12.2f"
                % (files, name, seconds, seconds * 1000 / files, cpu_seconds * 1000 / files)
            )
        print("%8d  pipeline / (libcurl + fdatasync): %.2f" % (files, wall / synced[0]), flush=True)
        measured.append((files, wall, synced[0]))
    # The cost of one more file, start-up (opening the two encrypted
    # databases, about 0.2 s) taken out: the difference between two counts.
    for (n1, w1, c1), (n2, w2, c2) in zip(measured, measured[1:]):
        print(
            "from %d to %d files, each further file: pipeline %.2f ms, libcurl + fdatasync %.2f ms"
            % (n1, n2, (w2 - w1) * 1000 / (n2 - n1), (c2 - c1) * 1000 / (n2 - n1))
        )


if __name__ == "__main__":
    main()
