"""What a SIGKILL at full speed costs, taken apart: for each moment the
downloader is stopped (SIGSTOP), both ends' queues are read with `ss`, then
it is killed and resumed to the end. The bytes the file server sent again
split into the server's send queue (lost by any client), the downloader's
receive queue, and the rest: what the process held (stages, buffers) or
wrote without a record to resume from.

    python3 bench/components/kill_parts.py --driver build-release/bin/nimbradl-get
    python3 bench/components/kill_parts.py --driver curl

The loopback file server of engine_bench.py; medians over the moments.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

from engine_bench import MiB, Server

MOMENTS = (0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55)


def commands(driver, connections, url, out):
    """The first run and the resuming run."""
    if driver == "curl":
        return ["curl", "-s", "-o", out, url], ["curl", "-s", "-C", "-", "-o", out, url]
    first = [driver, "--quiet", "--connections", str(connections), url, out]
    return first, first


def queues(port):
    """Bytes the server's sockets hold to send and the client's hold unread."""
    listing = subprocess.run(
        ["ss", "-tnH", "state", "established"], capture_output=True, text=True, check=False
    ).stdout
    to_send = unread = 0
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) < 4:
            continue
        if fields[2].endswith(":%d" % port):
            to_send += int(fields[1])
        elif fields[3].endswith(":%d" % port):
            unread += int(fields[0])
    return to_send, unread


def one_kill(server, first, again, out, size, moment):
    for name in os.listdir(os.path.dirname(out)):
        if name.startswith(os.path.basename(out)):
            os.remove(os.path.join(os.path.dirname(out), name))
    server.reset_stats()
    process = subprocess.Popen(first, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(moment)
    if process.poll() is not None:
        return None  # finished before the kill
    process.send_signal(signal.SIGSTOP)
    time.sleep(0.05)  # what was in flight lands in the queues
    to_send, unread = queues(server.port)
    process.kill()
    process.wait()
    time.sleep(0.1)
    sent_at_kill = server.bytes_sent()
    subprocess.run(again, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    total = server.bytes_sent()
    resumed_from = size - (total - sent_at_kill)
    held = sent_at_kill - to_send - unread - resumed_from
    return [(total - size) / MiB, to_send / MiB, unread / MiB, held / MiB]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--driver", required=True, help="nimbradl-get, or 'curl'")
    parser.add_argument("--connections", type=int, default=1)
    parser.add_argument("--size-mib", type=int, default=1024)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kill-parts-", dir="/var/tmp")
    server = None
    try:
        serve = os.path.join(work, "serve")
        os.mkdir(serve)
        with open(os.path.join(serve, "big.bin"), "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(MiB))
        server = Server(serve)
        out = os.path.join(work, "out.bin")
        first, again = commands(
            args.driver, args.connections, server.url("/big.bin?nodigest=1"), out
        )
        print("| moment s | fetched again | server's send queue | our receive queue | the rest |")
        print("|---|---|---|---|---|")
        rows = []
        for moment in MOMENTS:
            row = one_kill(server, first, again, out, args.size_mib * MiB, moment)
            if row is None:
                print("| %.2f | finished before the kill | | | |" % moment)
                continue
            rows.append(row)
            print("| %.2f | %.2f | %.2f | %.2f | %.2f |" % (moment, *row))
        if not rows:
            print("every run finished before its kill: a larger --size-mib")
            return
        medians = [statistics.median(column) for column in zip(*rows)]
        print("| median | %.2f | %.2f | %.2f | %.2f |" % tuple(medians))
        print("MiB; load average at end: %.2f %.2f %.2f" % os.getloadavg())
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
