#!/usr/bin/env python3
"""Time per completed file of the whole pipeline as the task list grows.

  many_files_bench.py <build/bin> [counts=100,1000,10000] [bytes per file=1024]

For each count, a game of that many small files (plus the installer) is
served by the local file server and fetched by ferrovane-cli with the limit
lifted. Reports wall seconds and milliseconds per file: with bookings that
touch only their own row, the time per file stays flat as the list grows.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sample-game"))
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
            command = [os.path.join(program, "ferrovane-cli"), "--dir", os.path.join(work, "downloads"),
                       "--limit", "unlimited"]
            start = time.monotonic()
            result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL, text=True)
            wall = time.monotonic() - start
        if result.returncode != 0:
            raise SystemExit("ferrovane-cli failed with %d: %s" % (result.returncode, result.stderr[-2000:]))
        return wall, len(tasks)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build_bin = os.path.abspath(sys.argv[1])
    counts = [int(c) for c in (sys.argv[2] if len(sys.argv) > 2 else "100,1000,10000").split(",")]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
    print("%8s %10s %12s" % ("files", "wall s", "ms per file"))
    for count in counts:
        wall, files = run(build_bin, count, size)
        print("%8d %10.2f %12.2f" % (files, wall, wall * 1000 / files), flush=True)


if __name__ == "__main__":
    main()
