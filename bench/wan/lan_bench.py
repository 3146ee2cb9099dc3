#!/usr/bin/env python3
"""The game shared on a LAN (see lannet.py): B downloads from A over a fast
veth while the publisher sits behind a slow link, beside curl fetching the
same files from A's disk through nginx.

    sudo python3 bench/wan/lan_bench.py --bin build/bin [--files 8] [--file-mib 32]
        [--lan-mbit 1000] [--slow-mbit 20] [--measure-slow]

Prints, for one round:

  b_seconds       ferrovane-cli --limit unlimited on B, start to exit (program
                  start, the first file's wait for an announcement, every MD5,
                  the installer)
  b_transfer      the same from the first file in B's folder to the exit:
                  without the start and the wait for an announcement
  curl_seconds    curl on B fetching the same files from nginx on A, one
                  connection, one after another (the reference)
  ratio           curl_seconds / b_seconds (>= 0.9: B at 0.9 of curl's rate);
                  ratio_transfer the same for b_transfer
  from_lan        the share of bytes that came from A
  a_cpu_per_gib   CPU seconds of A's ferrovane-cli share (user + system) per
                  GiB it served
  slow_seconds    the time the slow link alone needs for the game: its rate
                  (or, with --measure-slow, curl over it, measured)

Needs root, ip, tc, curl and nginx; exits 77 with the reason otherwise.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lannet  # noqa: E402
import samplegame  # noqa: E402  (on the path through lannet)
import wanlink  # noqa: E402

NGINX_PORT = 8080
GiB = 1 << 30


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def start_nginx(network, root, work):
    os.makedirs(work, exist_ok=True)
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(
            wanlink.NGINX_CONF.format(
                work=work, root=root, address=lannet.A_ADDRESS, port=NGINX_PORT
            )
        )
    nginx = network.popen(
        network.a,
        ["nginx", "-c", conf, "-p", work],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    url = "http://%s:%d/" % (lannet.A_ADDRESS, NGINX_PORT)
    lannet.wait_until(
        lambda: subprocess.run(
            ["ip", "netns", "exec", network.b, "curl", "-s", "-o", "/dev/null", "-m", "2", url]
        ).returncode
        in (0, 22),
        20,
        "nginx did not start",
    )
    return url, nginx


def timed_curl(network, urls, target):
    command = ["ip", "netns", "exec", network.b, "curl", "-s", "--fail"]
    for i, url in enumerate(urls):
        command += ["-o", os.path.join(target, "f%d" % i), url]
    begin = time.monotonic()
    subprocess.run(command, check=True)
    return time.monotonic() - begin


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--files", type=int, default=8)
    parser.add_argument("--file-mib", type=int, default=32)
    parser.add_argument("--lan-mbit", type=int, default=1000)
    parser.add_argument("--slow-mbit", type=int, default=20)
    parser.add_argument("--measure-slow", action="store_true")
    args = parser.parse_args()
    missing = lannet.missing_requirements() + ([] if shutil.which("nginx") else ["nginx"])
    if missing:
        print("lan_bench needs " + ", ".join(missing))
        return 77
    work = tempfile.mkdtemp(prefix="ferrovane-lan-bench-")
    network = lannet.Namespaces(slow_mbit=args.slow_mbit, lan_mbit=args.lan_mbit)
    nginx = None
    try:
        served = os.path.join(work, "served")
        files = [("game%d.pak" % i, args.file_mib << 20) for i in range(args.files)]
        tasks = samplegame.make_files(served, files)
        total = sum(size for _, size, _, _ in tasks)
        publisher = lannet.PublisherServer(network, served)
        manifest = samplegame.manifest(publisher, tasks)
        a = lannet.Machine(network, network.a, work, "a", manifest, args.bin)
        b = lannet.Machine(network, network.b, work, "b", manifest, args.bin)
        shutil.copytree(served, a.downloads, dirs_exist_ok=True)
        a.start("share")
        lannet.wait_until(
            lambda: "Sharing the game" in a.said() or a.process.poll() is not None,
            600,
            "A did not share",
        )
        if a.process.poll() is not None:
            raise RuntimeError(a.said())
        cpu_before = cpu_seconds(a.process.pid)
        begin = time.monotonic()
        # The publisher grants 1000 KB/s when nothing else is said; the limit
        # counts the LAN's bytes too, so the run is unlimited.
        b.start("--limit", "unlimited")
        first_file = None
        while b.process.poll() is None:
            if first_file is None and os.path.isdir(b.downloads) and os.listdir(b.downloads):
                first_file = time.monotonic()
            time.sleep(0.01)
        if b.wait(timeout=3600) != 0:
            raise RuntimeError(b.said())
        b_seconds = time.monotonic() - begin
        for line in b.said().splitlines():
            if "local network" in line.lower():
                print("B: " + line.strip())
        transfer_seconds = time.monotonic() - (first_file or begin)
        a_cpu = cpu_seconds(a.process.pid) - cpu_before
        from_publisher = sum(publisher.bytes_sent().values())
        a.process.send_signal(signal.SIGTERM)
        a.wait(timeout=30)

        # nginx's workers run as another user: the way to A's files is open to them.
        for folder, _, names in os.walk(work):
            os.chmod(folder, 0o755)
        for place in (work, a.downloads):
            for name in os.listdir(place):
                if os.path.isfile(os.path.join(place, name)):
                    os.chmod(os.path.join(place, name), 0o644)
        nginx_url, nginx = start_nginx(network, a.downloads, os.path.join(work, "nginx"))
        curl_target = os.path.join(work, "curl")
        os.makedirs(curl_target)
        curl_seconds = timed_curl(
            network, [nginx_url + name for name, _, _, _ in tasks], curl_target
        )
        shutil.rmtree(curl_target)
        if args.measure_slow:
            os.makedirs(curl_target)
            slow_seconds = timed_curl(
                network, [publisher.url(name) for name, _, _, _ in tasks], curl_target
            )
            slow_how = "measured (curl over the slow link)"
        else:
            slow_seconds = total * 8 / (args.slow_mbit * 1e6)
            slow_how = "its rate"
        from_a = total - from_publisher
        print("game           %d files, %.1f MiB" % (len(tasks), total / (1 << 20)))
        print("b_seconds      %.2f" % b_seconds)
        print("curl_seconds   %.2f" % curl_seconds)
        print("ratio          %.2f" % (curl_seconds / b_seconds))
        print("b_transfer     %.2f" % transfer_seconds)
        print("ratio_transfer %.2f" % (curl_seconds / transfer_seconds))
        print("from_lan       %.3f" % (from_a / total))
        print("a_cpu_per_gib  %.2f s" % (a_cpu / (from_a / GiB) if from_a else float("nan")))
        print("slow_seconds   %.1f (%s)" % (slow_seconds, slow_how))
        print("b / slow       %.3f" % (b_seconds / slow_seconds))
        return 0
    finally:
        # nginx first: its workers would outlive the namespace it ran in.
        if nginx:
            wanlink.stop_process(nginx)
        network.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
