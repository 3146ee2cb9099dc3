"""The game-file check (bench_verify, the code of `ferrovane-cli verify`)
beside md5sum and cat over the same 4 x 1 GiB files, in one run:

  cached: md5sum of each file, one after another, against the check on one
          and on two threads (the cache filled by a read before each);
  cold:   cat FILES > /dev/null against the check on two threads, the files
          evicted before each.

Eviction: `echo 3 > /proc/sys/vm/drop_caches` when allowed, else
posix_fadvise(DONTNEED) on each file (what the check itself does behind its
reads); the script says which. The files go to a scratch folder (the build
folder by default) and are removed at the end.

  python3 bench/storage/verify_bench.py [--bin build/bin] [--folder DIR] [--size-mib 1024]
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import tempfile
import time

MiB = 1 << 20


def write_file(path, size, seed):
    block = bytearray(hashlib.sha256(str(seed).encode()).digest() * (MiB // 32))
    with open(path, "wb") as f:
        for index in range(size // MiB):
            block[:8] = index.to_bytes(8, "little")
            f.write(block)
        f.flush()
        os.fsync(f.fileno())


def drop_caches(files):
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return "drop_caches"
    except OSError:
        for path in files:
            with open(path, "rb") as f:
                os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        return "posix_fadvise(DONTNEED)"


def warm(files):
    for path in files:
        with open(path, "rb") as f:
            while f.read(16 * MiB):
                pass


def timed(command, **kwargs):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(os.getcwd(), "build", "bin"))
    parser.add_argument("--folder", default=os.path.join(os.getcwd(), "build"))
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    verify = os.path.join(args.bin, "bench_verify")
    scratch = tempfile.mkdtemp(prefix="verify-bench-", dir=args.folder)
    files = [os.path.join(scratch, "part%d.pak" % i) for i in range(4)]
    total = 4 * args.size_mib * MiB
    try:
        for seed, path in enumerate(files):
            write_file(path, args.size_mib * MiB, seed)
        print("4 x %d MiB in %s, %d cores" % (args.size_mib, scratch, os.cpu_count()))
        for run in range(args.runs):
            rows = []
            warm(files)
            md5sum = sum(timed(["md5sum", path]) for path in files)
            rows.append(("md5sum, one file after another (cached)", md5sum, None))
            for threads in (1, 2):
                warm(files)
                seconds = timed([verify, str(threads), *files])
                rows.append(
                    (
                        "check, %d thread%s (cached)" % (threads, "s" if threads > 1 else ""),
                        seconds,
                        seconds / md5sum,
                    )
                )
            how = drop_caches(files)
            cat = timed(["sh", "-c", 'cat "$@" > /dev/null', "cat", *files])
            rows.append(("cat > /dev/null (cold, %s)" % how, cat, None))
            drop_caches(files)
            seconds = timed([verify, "2", *files])
            rows.append(("check, 2 threads (cold)", seconds, seconds / cat))
            print("run %d" % (run + 1))
            for name, seconds, ratio in rows:
                print(
                    "  %-48s %6.2f s %7.0f MiB/s%s"
                    % (
                        name,
                        seconds,
                        total / MiB / seconds,
                        "" if ratio is None else "  ratio %.2f" % ratio,
                    )
                )
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
