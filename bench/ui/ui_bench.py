#!/usr/bin/env python3
"""Figures of the windowed program under Xvfb (a benchmark, not a test):

  - cold start to the main window shown, without the page (its host does
    not answer) and with it (until the page's title is there);
  - the UI thread's work per progress update (bench_ui_progress);
  - idle CPU with the page loaded and no download;
  - the program's own RSS, the web engine's helper processes apart, and the
    PSS of every process (the program, WebKit's web and network processes).

    python3 bench/ui/ui_bench.py build/bin [runs] [--memory]
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "ui", "desktop"))
import desktop_harness as h  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def window_shown(display):
    env = dict(os.environ, DISPLAY=display)
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ferrovane$"], env=env,
                         capture_output=True, text=True).stdout
    return bool(out.strip())


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def rollup_kib(pid):
    """Rss, Pss and the private (unique) kilobytes of a process."""
    fields = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                fields[parts[0][:-1]] = int(parts[1])
    private = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
    return fields.get("Rss", 0), fields.get("Pss", 0), private


def name_of(pid):
    with open("/proc/%d/comm" % pid) as f:
        return f.read().strip()


def descendants(pid):
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    children = [int(p) for p in out.split()]
    return children + [d for c in children for d in descendants(c)]


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def cold_start(runs, with_page):
    times = []
    for _ in range(runs):
        x = h.Xvfb()
        page = h.PageServer() if with_page else None
        work = tempfile.mkdtemp(prefix="ferrovane-bench-")
        player = h.Player(work, [("a.bin", 1000)], page.host if page else "http://127.0.0.1:9", x.display)
        try:
            start = time.monotonic()
            process = player.start()
            if with_page:
                player.wait_state(process, lambda s: s.get("page", {}).get("title") == "Ferrovane 资讯", 30)
            else:
                h.wait_for(lambda: window_shown(x.display), 30, interval=0.005, what="the window")
            times.append(time.monotonic() - start)
        finally:
            player.stop()
            if page:
                page.stop()
            x.stop()
    return times


def idle_and_memory():
    x = h.Xvfb()
    page = h.PageServer()
    work = tempfile.mkdtemp(prefix="ferrovane-bench-")
    player = h.Player(work, [("a.bin", 1000)], page.host, x.display)
    try:
        process = player.start()
        player.wait_state(process, lambda s: s.get("page", {}).get("title") == "Ferrovane 资讯", 30)
        time.sleep(3)  # start-up work settles
        before, t0 = cpu_seconds(process.pid), time.monotonic()
        time.sleep(10)
        idle = (cpu_seconds(process.pid) - before) / (time.monotonic() - t0) * 100
        own = rollup_kib(process.pid)
        helpers = sum(rss_kib(p) for p in descendants(process.pid) if os.path.exists("/proc/%d" % p))
        every = [("ferrovane",) + own[1:]] + [(name_of(p),) + rollup_kib(p)[1:] for p in descendants(process.pid)
                                             if os.path.exists("/proc/%d" % p)]
        return idle, own, helpers, every
    finally:
        player.stop()
        page.stop()
        x.stop()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    build_bin = os.path.abspath(args[0]) if args else h.BIN
    runs = int(args[1]) if len(args) > 1 else 5
    h.BIN = build_bin
    if "--memory" in sys.argv:  # the memory figures alone
        print_memory(*idle_and_memory())
        return
    without = cold_start(runs, False)
    print("cold start to the window shown, no page: median %.2f s, max %.2f s (%d runs)"
          % (median(without), max(without), runs))
    withpage = cold_start(runs, True)
    print("cold start to the page shown: median %.2f s, max %.2f s (%d runs)"
          % (median(withpage), max(withpage), runs))
    x = h.Xvfb()
    try:
        out = subprocess.run([os.path.join(build_bin, "bench_ui_progress"), "3000"],
                             env=dict(os.environ, DISPLAY=x.display), capture_output=True, text=True, timeout=300)
        print(out.stdout.strip() or out.stderr.strip())
    finally:
        x.stop()
    print_memory(*idle_and_memory())


def print_memory(idle, own, helpers, every):
    print("idle CPU with the page loaded: %.2f %% of one core (10 s)" % idle)
    rss, pss, private = own
    print("RSS: the program %.1f MiB; the web engine's helper processes %.1f MiB" % (rss / 1024, helpers / 1024))
    print("the program's memory of its own: %.1f MiB private, %.1f MiB proportional (PSS: shared pages "
          "split among the processes that map them)" % (private / 1024, pss / 1024))
    # PSS depends on who else maps the same libraries (on a shared machine,
    # other WebKit programs lower it); the private part does not.
    print("PSS (private) of every process: "
          + ", ".join("%s %.1f (%.1f) MiB" % (name, pss / 1024, private / 1024) for name, pss, private in every)
          + "; in all %.1f (%.1f) MiB" % (sum(e[1] for e in every) / 1024, sum(e[2] for e in every) / 1024))


if __name__ == "__main__":
    main()
