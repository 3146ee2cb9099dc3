#!/usr/bin/env python3
"""What reporting costs the download, and one policy round trip, on loopback.

  reporting_bench.py <build/bin> [files=8] [MiB per file=32] [pairs=3]

1. pipeline: ferrovane-cli (--limit unlimited) fetches the same sample game
   with reporting off (no policy server configured) and on (every endpoint on
   the publisher stand-in, the realtime report every 200 ms instead of every
   minute, the QoS datagram at the end), alternating, `pairs` times each;
   prints each wall time and the median on/off ratio.
2. round trip: bench_net_roundtrip against the stand-in's IP policy, 200
   requests one after another; prints median, p90 and worst.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "sample-game"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "publisher"))
import samplegame  # noqa: E402
import standin  # noqa: E402

MiB = 1 << 20
SCENARIO = {
    "ip": {"retcode": 0, "object": {"speedup": True, "speedtype": 1, "speed": 2000000}},
    "realtime": {"retcode": 0, "object": {"speed": 2000000}},
    "bulletin": {"retcode": 0, "message": "bench"},
}


def timed_run(program, downloads, env):
    """Wall seconds and CPU seconds (user + system) of one download."""
    shutil.rmtree(downloads, ignore_errors=True)
    start = time.monotonic()
    process = subprocess.Popen(
        [os.path.join(program, "ferrovane-cli"), "--dir", downloads, "--limit", "unlimited"],
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        stdin=subprocess.DEVNULL,
    )
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("ferrovane-cli failed")
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime


def main():
    build_bin = os.path.abspath(sys.argv[1])
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 32
    pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    work = tempfile.mkdtemp(prefix="ferrovane-netbench-")
    try:
        served = os.path.join(work, "served")
        tasks = samplegame.make_files(
            served, [("part%02d.pak" % i, size * MiB) for i in range(files)]
        )
        with samplegame.FileServer(served) as server, standin.PublisherProcess(
            SCENARIO
        ) as publisher:
            plain = samplegame.manifest(server, tasks)
            reporting = samplegame.manifest(server, tasks)
            reporting["common"].update(standin.policy_settings(publisher.ports["http"]))
            off_program, on_program = os.path.join(work, "off"), os.path.join(work, "on")
            samplegame.make_program_folder(
                off_program, build_bin, plain, cli=samplegame.STANDIN_CLI
            )
            samplegame.make_program_folder(
                on_program, build_bin, reporting, cli=samplegame.STANDIN_CLI
            )
            off_env = samplegame.isolated_environment(os.path.join(work, "run-off"))
            on_env = standin.qos_environment(
                samplegame.isolated_environment(os.path.join(work, "run-on")), publisher
            )
            on_env["FERROVANE_TEST_REPORT_PERIOD_MS"] = "200"
            downloads = os.path.join(work, "downloads")
            off, on = [], []
            for _ in range(pairs):
                off.append(timed_run(off_program, downloads, off_env))
                on.append(timed_run(on_program, downloads, on_env))
            realtime = publisher.requests("realtime")
            print("pipeline, %d x %d MiB, --limit unlimited, %d pairs" % (files, size, pairs))
            print("  reporting off: wall %s s" % " ".join("%.2f" % t for t, _ in off))
            print(
                "  reporting on:  wall %s s  (%d realtime reports, %d QoS datagrams)"
                % (" ".join("%.2f" % t for t, _ in on), len(realtime), len(publisher.qos_reports()))
            )
            print(
                "  on/off wall: median of the pairs %.3f, ratio of the medians %.3f"
                % (
                    statistics.median(o[0] / f[0] for o, f in zip(on, off)),
                    statistics.median(t for t, _ in on) / statistics.median(t for t, _ in off),
                )
            )
            print(
                "  on/off CPU (user + system of ferrovane-cli): ratio of the medians %.3f"
                % (statistics.median(c for _, c in on) / statistics.median(c for _, c in off))
            )
            subprocess.run(
                [
                    os.path.join(build_bin, "bench_net_roundtrip"),
                    publisher.url("/policy/ip"),
                    str(publisher.ports["http"]),
                    "200",
                ],
                check=True,
            )
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
