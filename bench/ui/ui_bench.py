#!/usr/bin/env python3
"""Figures of the windowed program under Xvfb and under Weston's headless
backend (GDK_BACKEND=wayland), side by side (a benchmark, not a test):

  - cold start to the main window shown, without the page (its host does
    not answer) and with it (until the page's title is there);
  - the UI thread's work per progress update (bench_ui_progress, X only);
  - CPU while downloading at 1000 KB/s, and idle CPU with the page loaded;
  - the program's own RSS, the web engine's helper processes apart, and the
    PSS of every process (the program, WebKit's web and network processes),
    as the kernel counts it and as it is with the program alone on its
    display (see pss_among).

  - in the background: the PSS of every process with the window shown,
    after it was hidden for a while (its page's web process ended), and
    shown again, with the time from the request to the page shown again.

    python3 bench/ui/ui_bench.py build/bin [runs] [--memory] [--x-only]
    python3 bench/ui/ui_bench.py build/bin --background [seconds hidden, 60]
"""

import collections
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "ui", "desktop"))
import desktop_harness as h  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
PAGE_TITLE = "Ferrovane 资讯"
LIMIT = 1000 * 1024  # the file server's rate for the download figure, bytes per second


class XSession:
    """Xvfb; the window counts as shown once X maps it (xdotool)."""

    name = "Xvfb"

    def __init__(self, work):
        self.x = h.Xvfb()
        self.display = self.x.display
        self.server_pid = self.x.process.pid

    def player(self, work, files, page_host):
        return h.Player(work, files, page_host, self.display)

    def window_shown(self, player, process):
        env = dict(os.environ, DISPLAY=self.display)
        out = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Ferrovane$"],
            env=env,
            capture_output=True,
            text=True,
        ).stdout
        return bool(out.strip())

    def stop(self):
        self.x.stop()


class WestonSession:
    """Weston's headless backend in a private runtime folder, the program
    with GDK_BACKEND=wayland (the harness of the Wayland suite). Wayland
    tells no other client what is mapped: the window counts as shown when
    the program says its window and its download button are visible."""

    name = "Weston"

    def __init__(self, work):
        self.weston = h.Weston(work)
        self.server_pid = self.weston.process.pid

    def player(self, work, files, page_host):
        player = h.Player(work, files, page_host)
        player.env.update(self.weston.client_environment(), GDK_BACKEND="wayland")
        player.env["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
        return player

    def window_shown(self, player, process):
        try:
            state = player.state(process, timeout=5)
        except (RuntimeError, TimeoutError):
            return False
        return bool(
            state.get("window", {}).get("visible") and state["controls"]["download"]["visible"]
        )

    def stop(self):
        self.weston.stop()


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
    out = subprocess.run(
        ["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True
    ).stdout
    children = [int(p) for p in out.split()]
    return children + [d for c in children for d in descendants(c)]


def resident_frames(pid):
    """The physical frames of the pages a process has resident (needs root:
    /proc/PID/pagemap shows frame numbers to root only)."""
    frames, ranges, current = set(), [], None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split(None, 1)[0]
            if "-" in head and not head.endswith(":"):
                current = [int(v, 16) for v in head.split("-")] + [0]
                ranges.append(current)
            elif head == "Rss:" and current:
                current[2] = int(line.split()[1])
    with open("/proc/%d/pagemap" % pid, "rb") as pagemap:
        for low, high, rss in ranges:
            if not rss:
                continue
            pagemap.seek(low // PAGE * 8)
            for (entry,) in struct.iter_unpack("<Q", pagemap.read((high - low) // PAGE * 8)):
                if entry >> 63:
                    frames.add(entry & ((1 << 55) - 1))
    return frames


def pss_among(group, others):
    """PSS in KiB of each process of `group` as if only `group` and `others`
    (the display server) ran: each resident page split among those of them
    that map it. The kernel's PSS also splits with every other program on the
    machine, so it falls while another WebKit program runs (another test
    suite, a help browser); this figure does not. None without root."""
    try:
        frames = {pid: resident_frames(pid) for pid in set(group) | set(others)}
    except OSError:
        return None
    if not any(frames.values()):
        return None
    count = collections.Counter(frame for every in frames.values() for frame in every)
    return {pid: sum(PAGE / count[frame] for frame in frames[pid]) / 1024 for pid in group}


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


class Run:
    """One display session, the page server and one player, all stopped at
    the end of the with-block."""

    def __init__(self, session_kind, files, with_page=True):
        self.work = tempfile.mkdtemp(prefix="ferrovane-bench-")
        self.session = session_kind(self.work)
        self.page = h.PageServer() if with_page else None
        self.player = self.session.player(
            self.work, files, self.page.host if self.page else "http://127.0.0.1:9"
        )

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.player.stop()
        if self.page:
            self.page.stop()
        self.session.stop()
        shutil.rmtree(self.work, ignore_errors=True)


def page_shown(state):
    return state.get("page", {}).get("title") == PAGE_TITLE


def cold_start(session_kind, runs, with_page):
    times = []
    for _ in range(runs):
        with Run(session_kind, [("a.bin", 1000)], with_page) as run:
            start = time.monotonic()
            process = run.player.start()
            if with_page:
                run.player.wait_state(process, page_shown, 30)
            else:
                h.wait_for(
                    lambda: run.session.window_shown(run.player, process),
                    30,
                    interval=0.005,
                    what="the window",
                )
            times.append(time.monotonic() - start)
    return times


def cpu_percent(pid, seconds):
    before, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / (time.monotonic() - t0) * 100


def downloading_cpu(session_kind):
    """The program's CPU while the file server sends at 1000 KB/s (the page
    loaded, the window shown), 10 s from 3 s after the start."""
    with Run(session_kind, [("game.pak1", 20 * h.MiB)]) as run:
        h.server_control(run.player.server, {"rules": {"/game.pak1": {"throttle": LIMIT}}})
        process = run.player.start()
        run.player.wait_state(process, page_shown, 30)
        run.player.act(process, "click main download")
        run.player.wait_state(
            process, lambda s: s["controls"]["pgress"]["value2"] > 0, 30, "the download"
        )
        time.sleep(3)
        busy = cpu_percent(process.pid, 10)
        if run.player.state(process)["shown"] == "complete":
            raise RuntimeError("the download ended before the measure did")
        return busy


def idle_and_memory(session_kind):
    with Run(session_kind, [("a.bin", 1000)]) as run:
        process = run.player.start()
        run.player.wait_state(process, page_shown, 30)
        time.sleep(3)  # start-up work settles
        idle = cpu_percent(process.pid, 10)
        helpers = [p for p in descendants(process.pid) if os.path.exists("/proc/%d" % p)]
        own = rollup_kib(process.pid)
        helpers_rss = sum(rss_kib(p) for p in helpers)
        every = [("ferrovane",) + own[1:]] + [(name_of(p),) + rollup_kib(p)[1:] for p in helpers]
        alone = pss_among([process.pid] + helpers, [run.session.server_pid])
        if alone:
            every = [entry + (alone[pid],) for entry, pid in zip(every, [process.pid] + helpers)]
        return idle, own, helpers_rss, every


def every_pss(pid, server_pid):
    """(name, PSS KiB, PSS KiB alone on the display or None) of the program
    and each process it started."""
    pids = [pid] + [p for p in descendants(pid) if os.path.exists("/proc/%d" % p)]
    alone = pss_among(pids, [server_pid]) or {}
    return [(name_of(p) if p != pid else "ferrovane", rollup_kib(p)[1], alone.get(p)) for p in pids]


def print_pss(what, every):
    print(
        "%s: PSS %.1f MiB in all (%s)"
        % (
            what,
            sum(e[1] for e in every) / 1024,
            ", ".join("%s %.1f" % (name, kib / 1024) for name, kib, _ in every),
        )
    )
    if all(e[2] is not None for e in every):
        print(
            "  alone on its display: %.1f MiB in all (%s)"
            % (
                sum(e[2] for e in every) / 1024,
                ", ".join("%s %.1f" % (name, alone / 1024) for name, _, alone in every),
            )
        )


def put_away(run, process):
    """The exit dialog's "后台继续下载": the window hidden, its page's web process ended."""
    run.player.act(process, "click main close")
    run.player.wait_state(process, lambda s: s["exit"] and s["exit"]["visible"], 15)
    run.player.act(process, "click exit confirm")
    run.player.wait_state(
        process, lambda s: not s["window"]["visible"] and s["page"]["process_ended"], 15
    )


def bring_back(run, process):
    """The tray menu's first entry; the seconds from that request to the page
    loaded, by the program's own clock (its load-finished time, the same
    monotonic clock) and as the harness saw it (polling every 0.1 s)."""
    start = time.monotonic()
    run.player.act(process, "menu 0")
    state = run.player.wait_state(
        process,
        lambda s: s["window"]["visible"]
        and not s["page"]["process_ended"]
        and not s["page"]["loading"]
        and page_shown(s),
        30,
    )
    seen = time.monotonic() - start
    return state["page"]["finished_us"] / 1e6 - start, seen


def background(session_kind, hidden_seconds, returns=3):
    """Shown, hidden by the exit dialog's "后台继续下载" (no tray here: the
    window is hidden and its page's web process ended), shown again by the
    tray menu's first entry; the time from that request to the page loaded,
    after `hidden_seconds` and then after 5 s hidden, `returns` times."""
    with Run(session_kind, [("a.bin", 1000)]) as run:
        process = run.player.start()
        run.player.wait_state(process, page_shown, 30)
        time.sleep(3)  # start-up work settles
        print_pss("visible", every_pss(process.pid, run.session.server_pid))
        backs = []
        for turn in range(returns):
            put_away(run, process)
            time.sleep(hidden_seconds if turn == 0 else 5)
            if turn == 0:
                hidden = every_pss(process.pid, run.session.server_pid)
                print_pss("hidden %d s" % hidden_seconds, hidden)
                print(
                    "web process while hidden: %s" % ("WebKitWebProces" in [e[0] for e in hidden])
                )
            loaded, seen = bring_back(run, process)
            backs.append(loaded)
            print(
                "back to the page loaded: %.2f s (the harness saw it after %.2f s)" % (loaded, seen)
            )
            if turn == 0:
                time.sleep(3)
                print_pss("shown again", every_pss(process.pid, run.session.server_pid))
        print(
            "back to the page loaded: median %.2f s, max %.2f s (%d returns)"
            % (median(backs), max(backs), len(backs))
        )

        # Hidden again; a second start shows it (its own start included).
        put_away(run, process)
        time.sleep(3)
        start = time.monotonic()
        second = run.player.start()
        h.wait_for(
            lambda: run.session.window_shown(run.player, process),
            30,
            interval=0.005,
            what="the window shown by a second start",
        )
        shown = time.monotonic() - start
        second.wait(timeout=30)
        print(
            "a second start to the window shown: %.2f s (the second program ended after %.2f s)"
            % (shown, time.monotonic() - start)
        )


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--background" in sys.argv:
        h.BIN = os.path.abspath(args[0]) if args else h.BIN
        hidden_seconds = int(args[1]) if len(args) > 1 else 60
        x_only = "--x-only" in sys.argv or not shutil.which("weston")
        for session in [XSession] if x_only else [XSession, WestonSession]:
            print("== %s" % session.name)
            background(session, hidden_seconds)
        return
    build_bin = os.path.abspath(args[0]) if args else h.BIN
    runs = int(args[1]) if len(args) > 1 else 5
    h.BIN = build_bin
    sessions = (
        [XSession]
        if "--x-only" in sys.argv or not shutil.which("weston")
        else [XSession, WestonSession]
    )
    if "--memory" in sys.argv:  # the memory figures alone
        for session in sessions:
            print("== %s" % session.name)
            print_memory(*idle_and_memory(session))
        return
    for session in sessions:
        print("== %s" % session.name)
        without = cold_start(session, runs, False)
        print(
            "cold start to the window shown, no page: median %.2f s, max %.2f s (%d runs)"
            % (median(without), max(without), runs)
        )
        withpage = cold_start(session, runs, True)
        print(
            "cold start to the page shown: median %.2f s, max %.2f s (%d runs)"
            % (median(withpage), max(withpage), runs)
        )
        print(
            "CPU while downloading at %d KB/s: %.2f %% of one core (10 s)"
            % (LIMIT // 1024, downloading_cpu(session))
        )
        if session is XSession:
            x = h.Xvfb()
            try:
                out = subprocess.run(
                    [os.path.join(build_bin, "bench_ui_progress"), "3000"],
                    env=dict(os.environ, DISPLAY=x.display),
                    capture_output=True,
                    text=True,
                    timeout=300,
                )
                print(out.stdout.strip() or out.stderr.strip())
            finally:
                x.stop()
        print_memory(*idle_and_memory(session))


def print_memory(idle, own, helpers, every):
    print("idle CPU with the page loaded: %.2f %% of one core (10 s)" % idle)
    rss, pss, private = own
    print(
        "RSS: the program %.1f MiB; the web engine's helper processes %.1f MiB"
        % (rss / 1024, helpers / 1024)
    )
    print(
        "the program's memory of its own: %.1f MiB private, %.1f MiB proportional (PSS: shared pages "
        "split among the processes that map them)" % (private / 1024, pss / 1024)
    )
    # PSS depends on who else maps the same libraries (on a shared machine,
    # other WebKit programs lower it); the private part does not.
    print(
        "PSS (private) of every process: "
        + ", ".join("%s %.1f (%.1f) MiB" % (e[0], e[1] / 1024, e[2] / 1024) for e in every)
        + "; in all %.1f (%.1f) MiB"
        % (sum(e[1] for e in every) / 1024, sum(e[2] for e in every) / 1024)
    )
    if all(len(e) > 3 for e in every):
        print(
            "PSS with the program alone on its display: "
            + ", ".join("%s %.1f MiB" % (e[0], e[3] / 1024) for e in every)
            + "; in all %.1f MiB" % (sum(e[3] for e in every) / 1024)
        )


if __name__ == "__main__":
    main()
