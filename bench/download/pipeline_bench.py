#!/usr/bin/env python3
"""The whole pipeline beside the engine alone, in one run, on the same
loopback server and disk.

  pipeline_bench.py <build/bin> [files=20] [MiB per file=50]

1. engine alone: nimbradl-get fetches the files one after another, with the
   10 connections the download controller's tuning asks for;
2. pipeline: ferrovane-cli (speed limit lifted) fetches the same files
   through the modules, the bus and the download controller.

Reports wall time of each and their ratio, the gap between one file's
completion (the engine's "complete", after its MD5 check) and the next file's
start, from the controller's log lines, and ferrovane-cli's peak RSS.
"""

import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sample-game")
)
import samplegame  # noqa: E402

MiB = 1 << 20
LOG_LINE = re.compile(
    r"^I(\d{8}) (\d\d:\d\d:\d\d\.\d{6}) .*UIController:\[CDownloadController::(SetDownloadStartTime|OnDownloadTaskComplete)\]"
)


def run_timed(command, env=None):
    """Wall seconds and peak RSS (KiB) of one child process."""
    start = time.monotonic()
    process = subprocess.Popen(
        command,
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL,
    )
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed: %s" % (command[0], process.stderr.read().decode()))
    process.stderr.close()
    return wall, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


def gaps_ms(log_path):
    """Milliseconds from each file's end to the next file's start."""
    events = []
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for line in log:
            match = LOG_LINE.match(line)
            if match:
                stamp = datetime.datetime.strptime(
                    match.group(1) + " " + match.group(2), "%Y%m%d %H:%M:%S.%f"
                )
                events.append((match.group(3), stamp))
    gaps = []
    for (kind, stamp), (next_kind, next_stamp) in zip(events, events[1:]):
        if kind == "OnDownloadTaskComplete" and next_kind == "SetDownloadStartTime":
            gaps.append((next_stamp - stamp).total_seconds() * 1000)
    return gaps


def main():
    build_bin = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    size = (int(sys.argv[3]) if len(sys.argv) > 3 else 50) * MiB
    work = tempfile.mkdtemp(prefix="ferrovane-bench-")
    try:
        served, program = os.path.join(work, "served"), os.path.join(work, "program")
        env = samplegame.isolated_environment(os.path.join(work, "runtime"))
        print("making %d files of %d MiB" % (count, size // MiB), flush=True)
        tasks = samplegame.make_files(served, [("file%02d.pak" % i, size) for i in range(count)])
        with samplegame.FileServer(served) as server:
            samplegame.make_program_folder(program, build_bin, samplegame.manifest(server, tasks))

            alone_dir = os.path.join(work, "alone")
            os.makedirs(alone_dir)
            start = time.monotonic()
            engine_cpu = 0.0
            engine_rss = 0
            for name, _, _, _ in tasks:
                _, rss, cpu = run_timed(
                    [
                        os.path.join(build_bin, "nimbradl-get"),
                        "--quiet",
                        "--connections",
                        "10",
                        server.url(name),
                        os.path.join(alone_dir, name),
                    ]
                )
                engine_cpu += cpu
                engine_rss = max(engine_rss, rss)
            engine_wall = time.monotonic() - start
            shutil.rmtree(alone_dir)

            downloads = os.path.join(work, "downloads")
            pipeline_wall, pipeline_rss, pipeline_cpu = run_timed(
                [
                    os.path.join(program, "ferrovane-cli"),
                    "--dir",
                    downloads,
                    "--limit",
                    "unlimited",
                ],
                env,
            )
            for name, _, md5, _ in tasks:
                if samplegame.md5_of(os.path.join(downloads, name)) != md5:
                    raise RuntimeError("wrong content: " + name)

        gaps = sorted(gaps_ms(os.path.join(program, "Logs", "Ferrovane.INFO")))
        total = count * size + tasks[-1][1]
        print()
        print("| run | wall s | MiB/s | CPU s | peak RSS MiB |")
        print("|---|---:|---:|---:|---:|")
        print(
            "| engine alone (nimbradl-get, one file after another) | %.2f | %.0f | %.2f | %.1f |"
            % (engine_wall, total / MiB / engine_wall, engine_cpu, engine_rss / 1024)
        )
        print(
            "| pipeline (ferrovane-cli) | %.2f | %.0f | %.2f | %.1f |"
            % (pipeline_wall, total / MiB / pipeline_wall, pipeline_cpu, pipeline_rss / 1024)
        )
        print()
        print("pipeline / engine alone wall time: %.3f" % (pipeline_wall / engine_wall))
        if gaps:
            print(
                "gap from a file's completion to the next start: median %.1f ms, max %.1f ms over %d gaps"
                % (gaps[len(gaps) // 2], gaps[-1], len(gaps))
            )
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
