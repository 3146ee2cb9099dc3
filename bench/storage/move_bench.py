"""A move of the game across file systems (`ferrovane-cli move`: copy,
fsync, size and MD5 check, switch, removal) beside `cp` + `sync` + `md5sum`
of the same files, in one run; and a move on one file system (renames).

The game's files lie on a tmpfs (/dev/shm by default, or --source) and move to
a scratch folder on the disk under test (the build folder by default, or
--folder); the baseline copies the same files to the same disk. Each side
runs --rounds times, alternately, and the best of each counts. Everything it
writes is removed at the end.

  python3 bench/storage/move_bench.py [--bin build/bin] [--source /dev/shm]
                                      [--folder DIR] [--files 4] [--size-mib 1024]

The goal: across file systems at most 1.1 x the baseline; on one file system
under 1 s. Mind the machine: 4 x 1 GiB needs 4 GiB of memory for the tmpfs
and writes 4 GiB per round to the disk.
"""

import argparse
import os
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


class NoServer:
    """The manifest's addresses: nothing is fetched in a move."""

    def url(self, path):
        return "http://127.0.0.1:9/" + path.lstrip("/")


def timed(command, env=None, shell=False):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env, shell=shell)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--source", default="/dev/shm", help="a tmpfs: where the game starts")
    parser.add_argument("--folder", default=None, help="scratch folder on the disk under test")
    parser.add_argument("--files", type=int, default=4)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=2)
    arguments = parser.parse_args()
    build_bin = os.path.abspath(arguments.bin)
    scratch = tempfile.mkdtemp(
        prefix="move-bench-", dir=arguments.folder or os.path.dirname(build_bin)
    )
    source_root = tempfile.mkdtemp(prefix="move-bench-", dir=arguments.source)
    try:
        served = os.path.join(scratch, "served")
        files = [("data%d.pak" % i, arguments.size_mib * MiB) for i in range(arguments.files)]
        tasks = samplegame.make_files(served, files)
        program = os.path.join(scratch, "program")
        samplegame.make_program_folder(program, build_bin, samplegame.manifest(NoServer(), tasks))
        env = samplegame.isolated_environment(os.path.join(scratch, "runtime"))
        cli = os.path.join(program, "ferrovane-cli")
        game = os.path.join(source_root, "game")
        os.makedirs(game)
        for name, *_ in tasks:
            shutil.copyfile(os.path.join(served, name), os.path.join(game, name))
        # Booked (and checked once, as a copy found there) before any timing.
        subprocess.run([cli, "--dir", game], check=True, env=env, stdout=subprocess.DEVNULL)
        shutil.rmtree(served)

        move_times, baseline_times, rename_times = [], [], []
        on_disk = os.path.join(scratch, "moved")
        elsewhere = os.path.join(scratch, "renamed")
        baseline = os.path.join(scratch, "baseline")
        names = [name for name, *_ in tasks]
        for _ in range(arguments.rounds):
            subprocess.run(["sync"], check=True)
            move_times.append(timed([cli, "move", on_disk], env=env))
            rename_times.append(timed([cli, "move", elsewhere], env=env))
            # Back to the tmpfs for the next round (untimed), the baseline beside.
            subprocess.run([cli, "move", game], check=True, env=env, stdout=subprocess.DEVNULL)
            os.makedirs(baseline, exist_ok=True)
            subprocess.run(["sync"], check=True)
            command = "cp %s %s/ && sync && md5sum %s" % (
                " ".join(os.path.join(game, name) for name in names),
                baseline,
                " ".join(os.path.join(baseline, name) for name in names),
            )
            baseline_times.append(timed(command, shell=True))
            shutil.rmtree(baseline)
        total = arguments.files * arguments.size_mib
        move, base, rename = min(move_times), min(baseline_times), min(rename_times)
        print(
            "%d x %d MiB (%d MiB), best of %d"
            % (arguments.files, arguments.size_mib, total, arguments.rounds)
        )
        print(
            "  ferrovane-cli move, across file systems  %7.2f s  %7.1f MiB/s" % (move, total / move)
        )
        print(
            "  cp + sync + md5sum                       %7.2f s  %7.1f MiB/s" % (base, total / base)
        )
        print("  ratio                                    %7.2f  (goal <= 1.10)" % (move / base))
        print("  ferrovane-cli move, one file system      %7.2f s  (goal < 1 s)" % rename)
        print(
            "  every round: move %s, baseline %s, rename %s"
            % (
                ["%.2f" % t for t in move_times],
                ["%.2f" % t for t in baseline_times],
                ["%.2f" % t for t in rename_times],
            )
        )
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(source_root, ignore_errors=True)


if __name__ == "__main__":
    main()
