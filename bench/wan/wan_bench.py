#!/usr/bin/env python3
"""The engine on emulated long-distance links, side by side with curl, aria2c
and wget2 (Debian's packages), nginx as the server (see wanlink.py).

    sudo python3 bench/wan/wan_bench.py --bin build/bin [--baseline-bin OLD/bin]
        [--rounds 3] [--only limit,full,one,outage,kill] [--outages 20,60,300]

Scenarios, each in interleaved rounds (every tool once per round, in turn),
with the ratio per round to the reference named and the bytes nginx sent per
byte of the file (its access log, aborted requests included):

  limit   1000 KB/s on P2 and on P3 without loss: nimbradl-get and
          ferrovane-cli (its default limit) against aria2c -x1/-x8 with the
          same limit; rate / limit over the whole run, and for nimbradl-get
          also from the fourth second on (its progress lines: the start-up
          over a long line, slow start included, out)
  full    P2, 32 MiB, no limit: nimbradl-get with 8 connections against
          aria2c -x8 (reference) and wget2; time
  one     P1, 32 MiB, one connection: nimbradl-get --connections 1 against
          curl (reference), curl then fdatasync of the file (the flush the
          engine makes before it names a file complete), aria2c -x1 and
          wget2; time
  outage  P2, 1000 KB/s, the link down (every packet dropped) for each of
          --outages seconds, 3 s into the download: finished?, seconds from
          the link's return to the first new byte (nimbradl-get) or to the
          end, bytes served per byte; aria2c -x8 beside it
  kill    P2, 1000 KB/s: nimbradl-get (8 connections) killed with SIGKILL at
          40 %, then resumed: bytes fetched again; aria2c -c -x8 beside it

Needs root (namespaces, tc, iptables) and says so when it cannot run (exit 77).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "sample-game"))
import wanlink  # noqa: E402

MiB = 1 << 20
LIMIT_KB = 1000


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin)
        self.work = tempfile.mkdtemp(prefix="ferrovane-wanbench-")
        os.chmod(self.work, 0o755)
        self.served = os.path.join(self.work, "served")
        os.makedirs(self.served)
        self.run_number = 0

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def file(self, size):
        name = "f%d.bin" % size
        path = os.path.join(self.served, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(os.urandom(size))
        return name

    def marker(self):
        self.run_number += 1
        return "run%d" % self.run_number

    # ---- the tools -----------------------------------------------------------

    def command(self, tool, url, target, limit_kb=0, connections=8):
        if tool.startswith("nimbradl-get"):
            folder = self.args.baseline_bin if tool.endswith("-before") else self.bin
            cmd = [
                os.path.join(os.path.abspath(folder), "nimbradl-get"),
                "--connections",
                str(connections),
            ]
            if limit_kb:
                cmd += ["--limit", str(limit_kb)]
            return cmd + [url, target]
        if tool.startswith("aria2c"):
            x = tool.split("-x")[1]
            cmd = [
                "aria2c",
                "-q",
                "-x",
                x,
                "-s",
                x,
                "-k",
                "1M",
                "--allow-overwrite=true",
                "--auto-file-renaming=false",
                "--file-allocation=none",
                "-d",
                os.path.dirname(target),
                "-o",
                os.path.basename(target),
            ]
            if limit_kb:
                cmd += ["--max-overall-download-limit=%dK" % limit_kb]
            return cmd + [url]
        if tool == "curl":
            return ["curl", "-s", "-o", target, url]
        if tool == "curl-fdatasync":
            # What the engine pays before it names a file complete: its data flushed.
            return ["sh", "-c", 'curl -s -o "$1" "$2" && sync -d "$1"', "sh", target, url]
        if tool == "wget2":
            return ["wget2", "-q", "--no-robots", "-O", target, url]
        raise ValueError(tool)

    def ferrovane_cli(self, link, url_path, size, limit_kb):
        """ferrovane-cli with a game of one file; returns (seconds, ok)."""
        import samplegame

        program = os.path.join(self.work, "program")
        downloads = os.path.join(self.work, "downloads")
        shutil.rmtree(program, ignore_errors=True)
        shutil.rmtree(downloads, ignore_errors=True)
        name = url_path.split("?")[0].lstrip("/")
        md5 = samplegame.md5_of(os.path.join(self.served, name))

        class Server:
            @staticmethod
            def url(path):
                return wanlink.Nginx.url("/" + path.lstrip("/"))

        manifest = samplegame.manifest(
            Server, [(name, size, md5, 0)], query="?" + url_path.split("?")[1]
        )
        samplegame.make_program_folder(program, self.bin, manifest)
        env = samplegame.isolated_environment(os.path.join(self.work, "runtime"))
        cmd = [os.path.join(program, "ferrovane-cli"), "--dir", downloads]
        if limit_kb == 0:
            cmd += ["--limit", "unlimited"]
        started = time.monotonic()
        result = subprocess.run(
            link.client_command(cmd),
            env=env,
            capture_output=True,
            text=True,
            timeout=600,
            stdin=subprocess.DEVNULL,
        )
        return time.monotonic() - started, result.returncode == 0

    def run_tool(self, link, nginx, tool, name, size, limit_kb=0, connections=8):
        marker = self.marker()
        url_path = "/%s?%s" % (name, marker)
        if tool == "ferrovane-cli":
            seconds, ok = self.ferrovane_cli(link, url_path, size, limit_kb)
        else:
            target = os.path.join(self.work, "out", marker + ".bin")
            os.makedirs(os.path.dirname(target), exist_ok=True)
            started = time.monotonic()
            result = subprocess.run(
                link.client_command(
                    self.command(tool, nginx.url(url_path), target, limit_kb, connections)
                ),
                capture_output=True,
                text=True,
                timeout=600,
            )
            seconds = time.monotonic() - started
            ok = result.returncode == 0 and os.path.getsize(target) == size
            # nimbradl-get's speed of each second; from the fourth on, the last
            # partial one left out: the rate once the start-up is over.
            speeds = [
                int(m.group(1))
                for m in re.finditer(r"^progress \d+ \d+ (\d+)$", result.stdout, re.M)
            ]
            if len(speeds) >= 6:
                steady = speeds[3:-1]
                return {
                    "seconds": seconds,
                    "ok": ok,
                    "served": nginx.bytes_sent(marker) / size,
                    "steady": sum(steady) / len(steady) * 1024,
                }
        return {"seconds": seconds, "ok": ok, "served": nginx.bytes_sent(marker) / size}

    # ---- scenarios -----------------------------------------------------------

    def rounds(self, profile, size, tools, reference, limit_kb=0, metric="time"):
        name = self.file(size)
        print(
            "\n%s (%d ms each way, %d Mbit/s, %.1f %% loss), %d MiB%s"
            % (
                profile.name,
                profile.one_way_ms,
                profile.mbit,
                profile.loss_percent,
                size // MiB,
                ", limit %d KB/s" % limit_kb if limit_kb else "",
            )
        )
        with wanlink.EmulatedLink(profile, os.path.join(self.bin, "nfq-delay")) as link:
            nginx = wanlink.Nginx(
                link,
                self.served,
                os.path.join(self.work, "nginx-" + profile.name.replace(" ", "-")),
            )
            for round_number in range(1, self.args.rounds + 1):
                rows = {}
                for label, tool, connections in tools:
                    rows[label] = self.run_tool(
                        link, nginx, tool, name, size, limit_kb, connections
                    )
                base = rows[reference]["seconds"] if reference else None
                for label, row in rows.items():
                    if metric == "rate":
                        figure = "rate/limit %.3f" % (size / row["seconds"] / 1024 / limit_kb)
                        if "steady" in row:
                            figure += " (from the 4th second %.3f)" % (
                                row["steady"] / 1024 / limit_kb
                            )
                    else:
                        figure = "%.2f s, %.3f x %s" % (
                            row["seconds"],
                            row["seconds"] / base,
                            reference,
                        )
                    print(
                        "  round %d  %-26s %s  served/byte %.4f%s"
                        % (
                            round_number,
                            label,
                            figure,
                            row["served"],
                            "" if row["ok"] else "  FAILED",
                        )
                    )

    def engines(self, label, connections):
        rows = [(label, "nimbradl-get", connections)]
        if self.args.baseline_bin:
            rows.append((label + " (before)", "nimbradl-get-before", connections))
        return rows

    def engine_tools(self):
        return ["nimbradl-get"] + (["nimbradl-get-before"] if self.args.baseline_bin else [])

    def limit(self):
        tools = self.engines("nimbradl-get", 10) + [
            ("ferrovane-cli", "ferrovane-cli", 10),
            ("aria2c -x1", "aria2c-x1", 1),
            ("aria2c -x8", "aria2c-x8", 8),
        ]
        for profile in (wanlink.PROFILES["P2"], wanlink.Profile("P3 without loss", 150, 20, 0.0)):
            self.rounds(profile, 8 * MiB, tools, None, LIMIT_KB, "rate")

    def full(self):
        tools = self.engines("nimbradl-get, 8", 8) + [
            ("aria2c -x8", "aria2c-x8", 8),
            ("wget2", "wget2", 1),
        ]
        self.rounds(wanlink.PROFILES["P2"], 32 * MiB, tools, "aria2c -x8")

    def one(self):
        tools = self.engines("nimbradl-get, 1", 1) + [
            ("curl", "curl", 1),
            ("curl, then fdatasync", "curl-fdatasync", 1),
            ("aria2c -x1", "aria2c-x1", 1),
            ("wget2", "wget2", 1),
        ]
        self.rounds(wanlink.PROFILES["P1"], 32 * MiB, tools, "curl")

    def outage(self):
        size = 24 * MiB
        name = self.file(size)
        profile = wanlink.PROFILES["P2"]
        print("\nOutages on P2, %d MiB, limit %d KB/s" % (size // MiB, LIMIT_KB))
        with wanlink.EmulatedLink(profile, os.path.join(self.bin, "nfq-delay")) as link:
            nginx = wanlink.Nginx(link, self.served, os.path.join(self.work, "nginx-outage"))
            for seconds in self.args.outages:
                for tool in self.engine_tools() + ["aria2c-x8"]:
                    marker = self.marker()
                    target = os.path.join(self.work, "out", marker + ".bin")
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    process = subprocess.Popen(
                        link.client_command(
                            self.command(
                                tool, nginx.url("/%s?%s" % (name, marker)), target, LIMIT_KB
                            )
                        ),
                        stdout=subprocess.PIPE,
                        stderr=subprocess.STDOUT,
                        text=True,
                    )
                    lines = []
                    reader = threading.Thread(
                        target=lambda: [
                            lines.append((time.monotonic(), l)) for l in process.stdout
                        ],
                        daemon=True,
                    )
                    reader.start()
                    time.sleep(3)
                    held = link.server_send_queues(wanlink.NGINX_PORT)
                    link.down()
                    time.sleep(seconds)
                    link.up()
                    returned = time.monotonic()
                    try:
                        process.wait(timeout=600)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
                    ended = time.monotonic()
                    reader.join(timeout=5)
                    done_before = 0
                    resumed = None
                    for when, line in lines:
                        m = re.match(r"progress (\d+) ", line)
                        if not m:
                            continue
                        if when < returned:
                            done_before = int(m.group(1))
                        elif int(m.group(1)) > done_before and resumed is None:
                            resumed = when - returned
                    ok = (
                        process.returncode == 0
                        and os.path.exists(target)
                        and os.path.getsize(target) == size
                    )
                    print(
                        "  down %3d s  %-13s %s, %s, end %.1f s after the return, served/byte %.4f"
                        % (
                            seconds,
                            tool,
                            "finished" if ok else "FAILED (exit %s)" % process.returncode,
                            "first new byte reported %.1f s after the return" % resumed
                            if resumed is not None
                            else "no progress lines",
                            ended - returned,
                            nginx.bytes_sent(marker) / size,
                        )
                    )
                    print(
                        "    at the drop the server held %d KiB unacknowledged in %d connections"
                        " (KiB/congestion window: %s)"
                        % (
                            sum(q for q, _ in held) // 1024,
                            len(held),
                            ", ".join("%d/%d" % (q // 1024, w) for q, w in held) or "none",
                        )
                    )

    def kill(self):
        size = 16 * MiB
        name = self.file(size)
        print("\nSIGKILL at 40 %% on P2, %d MiB, limit %d KB/s" % (size // MiB, LIMIT_KB))
        with wanlink.EmulatedLink(
            wanlink.PROFILES["P2"], os.path.join(self.bin, "nfq-delay")
        ) as link:
            nginx = wanlink.Nginx(link, self.served, os.path.join(self.work, "nginx-kill"))
            for tool, resume in [(t, t) for t in self.engine_tools()] + [
                ("aria2c-x8", "aria2c-x8")
            ]:
                for _ in range(self.args.rounds):
                    marker = self.marker()
                    target = os.path.join(self.work, "out", marker + ".bin")
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    url = nginx.url("/%s?%s" % (name, marker))
                    cmd = self.command(tool, url, target, LIMIT_KB)
                    if tool.startswith("aria2c"):
                        cmd = cmd[:1] + ["-c"] + cmd[1:]
                    process = subprocess.Popen(
                        link.client_command(cmd),
                        stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL,
                        start_new_session=True,
                    )
                    time.sleep(0.4 * size / (LIMIT_KB * 1024) + 1)
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
                    resumed = self.command(resume, url, target, LIMIT_KB)
                    if resume.startswith("aria2c"):
                        resumed = resumed[:1] + ["-c"] + resumed[1:]
                    result = subprocess.run(
                        link.client_command(resumed), capture_output=True, timeout=600
                    )
                    fetched_again = nginx.bytes_sent(marker) - size
                    print(
                        "  %-13s fetched again %.0f KiB%s"
                        % (tool, fetched_again / 1024, "" if result.returncode == 0 else "  FAILED")
                    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument(
        "--baseline-bin", help="another build's bin folder: its nimbradl-get runs beside"
    )
    parser.add_argument("--outages", default="20,60,300", help="seconds, comma-separated")
    parser.add_argument("--only", default="limit,full,one,outage,kill")
    args = parser.parse_args()
    args.outages = [int(s) for s in args.outages.split(",") if s]
    missing = wanlink.missing_requirements(os.path.join(args.bin, "nfq-delay"))
    for tool in ("nginx", "curl", "aria2c", "wget2"):
        if shutil.which(tool) is None:
            missing.append(tool)
    if missing:
        print("wan_bench cannot run here; it needs " + ", ".join(missing), file=sys.stderr)
        return 77
    bench = Bench(args)
    try:
        for scenario in args.only.split(","):
            getattr(bench, scenario)()
    finally:
        bench.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
