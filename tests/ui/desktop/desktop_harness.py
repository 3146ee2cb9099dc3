"""The windowed program under a real X server, for the desktop tests, the
benchmarks and the screenshots: Xvfb, an optional tray host (trayer), the
publisher's page on a loopback HTTP server, the sample game on the local
file server, and ferrovane in a program folder of its own. Clicks are real
X events (xdotool) at the place on the screen where the program says its
control is (FERROVANE_UI_PROBE: the program writes what it shows as JSON on
SIGUSR2). That is the test build of the window, ferrovane-probed, placed in
the program folder as "ferrovane"; the shipped program has no probe.
"""

import functools
import http.server
import json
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
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE, "tools", "sample-game"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import samplegame  # noqa: E402

BIN = os.environ.get("FERROVANE_BIN", os.path.join(SOURCE, "build", "bin"))
# The window with the state probe; never installed.
PROBED_PROGRAM = "ferrovane-probed"
WWW = os.path.join(SOURCE, "tools", "publisher", "www")
MiB = 1 << 20


def wait_for(condition, timeout, interval=0.05, what="condition"):
    """The condition's first true value within the time-out, else an error."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def test_failed(test):
    """Whether `test` (running, or in its clean-ups) has failed or erred."""
    result = getattr(test._outcome, "result", None)
    return result is not None and any(t is test for t, _ in result.failures + result.errors)


def work_folder(test, prefix, kept_note=None):
    """A folder for `test`, removed when the test has passed and kept for its
    logs when it failed. The removal is the test's first clean-up, so it runs
    last: after the processes the test started have stopped, and written
    what they write as they end."""
    folder = tempfile.mkdtemp(prefix=prefix)

    def remove_unless_failed():
        if not test_failed(test):
            shutil.rmtree(folder, ignore_errors=True)
        elif kept_note:
            print(kept_note + folder)

    test.addCleanup(remove_unless_failed)
    return folder


def stop_process(process, timeout=10):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def gdk_scale():
    """The window scale the tests run at (GDK_SCALE, 1 without it)."""
    try:
        return max(1, int(os.environ.get("GDK_SCALE", "1")))
    except ValueError:
        return 1


class Xvfb:
    """A virtual screen of its own; stop() ends it. The screen is 1280 x 800
    logical pixels at every GDK_SCALE, so the windows fit at scale 2 too."""

    def __init__(self, width=None, height=None):
        width = width or 1280 * gdk_scale()
        height = height or 800 * gdk_scale()
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            [
                "Xvfb",
                "-displayfd",
                str(write_fd),
                "-screen",
                "0",
                "%dx%dx24" % (width, height),
                "-nolisten",
                "tcp",
                "-noreset",
            ],
            pass_fds=(write_fd,),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            stop_process(self.process)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        stop_process(self.process)


def stop_process_group(process):
    """SIGTERM to a process started as a group leader and all it started;
    SIGKILL after 10 s."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class Weston:
    """A Wayland compositor of its own: Weston's headless backend (drawing
    with pixman, so screenshots show the windows), its socket in a private
    runtime folder. `socket` is the absolute path for WAYLAND_DISPLAY. The
    output is `width` x `height` logical pixels at the scale of GDK_SCALE."""

    def __init__(self, work, width=1280, height=800, shell="desktop-shell.so", x_display=None):
        """With `x_display` Weston runs in a window of that X server instead
        (its X11 backend): a seat with a pointer and a keyboard, driven by X
        input (xdotool) at the same place on both screens."""
        self.runtime = os.path.join(work, "weston-runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.log = os.path.join(work, "weston.log")
        self.socket = os.path.join(self.runtime, "wayland-ferrovane")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"):
            env.pop(name, None)
        if x_display:
            env["DISPLAY"] = x_display
        backend = "x11-backend.so" if x_display else "headless-backend.so"
        with open(self.log, "w") as log:
            # --debug allows the screenshooter; --idle-time=0 never blanks.
            self.process = subprocess.Popen(
                [
                    "weston",
                    "--backend=" + backend,
                    "--shell=" + shell,
                    "--socket=wayland-ferrovane",
                    "--width=%d" % width,
                    "--height=%d" % height,
                    "--scale=%d" % gdk_scale(),
                    "--use-pixman",
                    "--debug",
                    "--idle-time=0",
                ],
                env=env,
                stdout=log,
                stderr=subprocess.STDOUT,
                start_new_session=True,
            )
        try:
            wait_for(
                lambda: os.path.exists(self.socket) or self.process.poll() is not None,
                15,
                what="weston's socket",
            )
        except TimeoutError:
            self.stop()
            raise
        if self.process.poll() is not None:
            raise RuntimeError("weston did not start: " + open(self.log).read()[-2000:])

    def client_environment(self):
        return {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.socket}

    def screenshot(self, path):
        """The whole output as PNG (weston-screenshooter writes into its
        working folder)."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.runtime)
        try:
            subprocess.run(
                ["weston-screenshooter"],
                cwd=folder,
                check=True,
                timeout=30,
                env=dict(os.environ, **self.client_environment()),
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            shots = [name for name in os.listdir(folder) if name.endswith(".png")]
            if not shots:
                raise RuntimeError("weston-screenshooter wrote nothing")
            shutil.move(os.path.join(folder, shots[0]), path)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def stop(self):
        if self.process.poll() is None:
            # The compositor and the helpers it started (its shell, keyboard).
            stop_process_group(self.process)


class Tray:
    """trayer as the tray host (the X system-tray protocol)."""

    def __init__(self, display):
        env = dict(os.environ, DISPLAY=display)
        self.process = subprocess.Popen(
            [
                "trayer",
                "--edge",
                "bottom",
                "--align",
                "right",
                "--widthtype",
                "pixel",
                "--width",
                "120",
                "--heighttype",
                "pixel",
                "--height",
                "32",
                "--SetDockType",
                "true",
                "--transparent",
                "false",
                "--tint",
                "0x202020",
            ],
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )

    def stop(self):
        stop_process(self.process)


class LoopbackHttpServer:
    """An HTTP server of the tests' own on 127.0.0.1, serving on a thread
    until stop()."""

    def __init__(self, handler):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=5)


class PageServer(LoopbackHttpServer):
    """The publisher's static pages on 127.0.0.1 (a stand-in of its stand-in)."""

    def __init__(self, root=WWW):
        super().__init__(functools.partial(_QuietHandler, directory=root))
        self.host = "http://127.0.0.1:%d" % self.port


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(
        http.server.SimpleHTTPRequestHandler.extensions_map,
        **{".shtml": "text/html; charset=utf-8", ".html": "text/html; charset=utf-8"},
    )

    def log_message(self, *args):
        pass


FAKE_XDG_OPEN = """#!/bin/sh
# Records what the program asked the desktop to open, one line a call.
printf '%s\\n' "$*" >> "{log}"
env > "{log}.env"
"""


class Player:
    """One player's machine: a program folder with the sample game's
    configuration, a download folder, a home, a runtime folder and a PATH
    whose xdg-open only records."""

    def __init__(self, work, files, page_host=None, display=None):
        self.work = work
        self.display = display
        self.page_host = page_host
        self.served = os.path.join(work, "served")
        self.program = os.path.join(work, "program")
        self.downloads = os.path.join(work, "downloads")
        self.probe = os.path.join(work, "ui-state.json")
        self.actions = os.path.join(work, "ui-actions.txt")
        self.opened_log = os.path.join(work, "xdg-open.log")
        self.tasks = samplegame.make_files(self.served, files)
        self.server = samplegame.FileServer(self.served)
        samplegame.make_program_folder(
            self.program, BIN, samplegame.manifest(self.server, self.tasks)
        )
        shutil.copy2(os.path.join(BIN, PROBED_PROGRAM), os.path.join(self.program, "ferrovane"))
        shutil.copytree(
            os.path.join(BIN, "skin"), os.path.join(self.program, "skin"), dirs_exist_ok=True
        )
        fake_bin = os.path.join(work, "fakebin")
        os.makedirs(fake_bin, exist_ok=True)
        with open(os.path.join(fake_bin, "xdg-open"), "w") as f:
            f.write(FAKE_XDG_OPEN.replace("{log}", self.opened_log))
        os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.env = samplegame.isolated_environment(os.path.join(work, "runtime"))
        self.env.update(
            HOME=home,
            PATH=fake_bin + os.pathsep + self.env.get("PATH", ""),
            FERROVANE_UI_PROBE=self.probe,
            FERROVANE_TEST_UI_ACTIONS=self.actions,
            NO_AT_BRIDGE="1",
            GTK_A11Y="none",
            WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1",
            WEBKIT_DISABLE_COMPOSITING_MODE="1",
        )
        self.env.pop("WAYLAND_DISPLAY", None)
        # No bus of the machine's: a suite that wants one starts its own
        # (test_tray.py); the system bus (logind) is never asked.
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(work, "no-system-bus")
        if display:
            self.env["DISPLAY"] = display
        else:
            self.env.pop("DISPLAY", None)
        self.processes = []

    def command(self, *extra):
        command = [os.path.join(self.program, "ferrovane"), "--dir", self.downloads]
        if self.page_host:
            command += ["--page-host", self.page_host]
        return command + list(extra)

    def start(self, *extra):
        process = subprocess.Popen(
            self.command(*extra),
            env=self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            stdin=subprocess.DEVNULL,
        )
        self.processes.append(process)
        return process

    def stop(self):
        for process in self.processes:
            stop_process(process)
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        self.server.stop()

    # What the program shows ---------------------------------------------------------

    @staticmethod
    def listens_for_state_requests(process):
        """True once the program catches SIGUSR2. Before that the signal would
        end it or, while the program ignores it during its first steps, be
        lost: a request then waits out its whole time-out."""
        try:
            with open("/proc/%d/status" % process.pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            return False
        mask = 1 << (signal.SIGUSR2 - 1)
        return bool(int(fields.get("SigCgt", "0").strip(), 16) & mask)

    def state(self, process, timeout=10):
        """The program's own account of its window, asked for now."""
        deadline = time.monotonic() + timeout
        wait_for(
            lambda: self.listens_for_state_requests(process) or process.poll() is not None,
            timeout,
            what="the program to start",
        )
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("the program ended (status %s)" % process.returncode)
            try:
                os.unlink(self.probe)
            except FileNotFoundError:
                pass
            process.send_signal(signal.SIGUSR2)
            answer_by = time.monotonic() + 2
            while time.monotonic() < answer_by:
                if os.path.exists(self.probe):
                    with open(self.probe, encoding="utf-8") as f:
                        return json.load(f)
                time.sleep(0.02)
        raise TimeoutError("the program did not describe its window")

    def act(self, process, *actions):
        """Test-only actions the program carries out at its next state request
        (where no input can be injected, as under Wayland): "click main download",
        "key settings Escape", "menu 2" (the tray menu's third item, its quit),
        "traymenu open" / "traymenu close" (the tray menu popped up and cancelled).
        Returns the state written after them."""
        part = self.actions + ".part"
        with open(part, "w") as f:
            f.write("".join(action + "\n" for action in actions))
        os.replace(part, self.actions)
        state = self.state(process)
        if os.path.exists(self.actions):
            raise RuntimeError("the program did not take its actions")
        return state

    def wait_state(self, process, condition, timeout=30, what="window state"):
        last = {}

        def probe():
            last["state"] = self.state(process)
            return condition(last["state"])

        try:
            wait_for(probe, timeout, interval=0.1, what=what)
        except TimeoutError:
            raise TimeoutError(
                "timed out waiting for %s; last state: %s" % (what, self.summary(last.get("state")))
            )
        return last["state"]

    @staticmethod
    def summary(state):
        """The shown state and the texts of the visible controls first: the
        whole state is too long for a failure message."""
        if not state:
            return "none"
        texts = {
            name: c.get("text") or c.get("value2")
            for name, c in state.get("controls", {}).items()
            if c.get("visible") and (c.get("text") or c.get("value2"))
        }
        rest = {k: v for k, v in state.items() if k != "controls"}
        return json.dumps(
            {"shown": state.get("shown"), "texts": texts, "rest": rest}, ensure_ascii=False
        )[:4000]

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return f.read().splitlines()

    def opened_environment(self):
        """The environment of the last xdg-open the program started."""
        with open(self.opened_log + ".env") as f:
            return dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)

    def installer_runs(self):
        log = os.path.join(self.downloads, samplegame.INSTALLER_LOG)
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return f.read().splitlines()


def visible(state, name):
    control = state.get("controls", {}).get(name)
    return bool(control and control["visible"])


def reg_db(player, timeout=10):
    """reg.db as ferrovane-confpack dumps it, read again while the running
    program's write holds it ("unreadable: database is locked")."""

    def read():
        reg = samplegame.dump(BIN, player.program)["reg.db"]
        readable = isinstance(reg, dict) and all(
            isinstance(reg.get(part), (dict, list)) for part in ("common", "setting", "tasks")
        )
        return reg if readable else None

    return wait_for(read, timeout, interval=0.1, what="a readable reg.db")


def menu_item(state, text):
    """The open tray menu's item with that text."""
    return next(item for item in state["menu"] if item["text"] == text)


def device(*values):
    """Places the program reports (GTK's logical pixels) as the screen's
    pixels, which X events and screenshots use: twice as many at GDK_SCALE=2."""
    return [int(value) * gdk_scale() for value in values]


def click_at(display, x, y, button=1):
    """A real click: the pointer comes in from outside, as a hand would, so
    the control sees it enter before the press."""
    x, y = device(x, y)
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(
        [
            "xdotool",
            "mousemove",
            str(max(0, x - 40)),
            str(max(0, y - 40)),
            "sleep",
            "0.1",
            "mousemove",
            str(x),
            str(y),
            "sleep",
            "0.15",
            "click",
            str(button),
        ],
        env=env,
        check=True,
        timeout=10,
    )


def click_rect(display, rect, button=1):
    x, y, w, h = rect
    click_at(display, x + w // 2, y + h // 2, button)


def drag(display, x, y, dx, dy):
    """Press at (x, y), move by (dx, dy) in steps, release."""
    x, y, dx, dy = device(x, y, dx, dy)
    env = dict(os.environ, DISPLAY=display)
    steps = ["mousemove", str(x), str(y), "sleep", "0.1", "mousedown", "1"]
    for i in range(1, 6):
        steps += ["sleep", "0.05", "mousemove", str(x + dx * i // 5), str(y + dy * i // 5)]
    steps += ["sleep", "0.1", "mouseup", "1"]
    subprocess.run(["xdotool", *steps], env=env, check=True, timeout=10)


def press_keys(display, *keys):
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "key", "--delay", "30", *keys], env=env, check=True, timeout=10)


def type_text(display, text):
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "type", "--delay", "20", text], env=env, check=True, timeout=30)


def screenshot(display, path, rect=None):
    """The screen (or a part of it) as PNG."""
    env = dict(os.environ, DISPLAY=display)
    command = ["import", "-window", "root"]
    if rect:
        x, y, w, h = device(*rect)
        command += ["-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage"]
    subprocess.run(
        command + [path],
        env=env,
        check=True,
        timeout=30,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )


def pixel(display, x, y):
    """The colour of one pixel of the screen, as "RRGGBB"."""
    env = dict(os.environ, DISPLAY=display)
    x, y = device(x, y)
    out = subprocess.run(
        [
            "import",
            "-window",
            "root",
            "-crop",
            "1x1+%d+%d" % (x, y),
            "+repage",
            "-depth",
            "8",
            "txt:-",
        ],
        env=env,
        check=True,
        timeout=30,
        capture_output=True,
        text=True,
    ).stdout
    return re.search(r"#([0-9A-Fa-f]{6})", out.splitlines()[-1]).group(1).upper()


def children(pid):
    """The processes `pid` started (WebKit's helpers), by their names."""
    out = subprocess.run(
        ["ps", "-o", "pid=,comm=", "--ppid", str(pid)], capture_output=True, text=True
    ).stdout
    return {int(line.split()[0]): line.split()[1] for line in out.splitlines() if line.strip()}


def environment_of(pid):
    """The environment a process was started with."""
    with open("/proc/%d/environ" % pid, "rb") as f:
        return dict(
            entry.decode(errors="replace").split("=", 1)
            for entry in f.read().split(b"\0")
            if b"=" in entry
        )


def mapped_files(pid):
    """The files a process has mapped."""
    with open("/proc/%d/maps" % pid) as f:
        return {line.split()[5] for line in f if len(line.split()) > 5}


# Exit dialog, autostart and sign-in ----------------------------------------------------

SSO_RUNNER = os.path.join(SOURCE, "tests", "login", "sso_runner.py")


def start_logged(player, stderr_path, *extra):
    """As Player.start, with standard error (the --verbose debug lines) in a
    file, so a talkative run never blocks on a full pipe."""
    err = open(stderr_path, "a")
    try:
        process = subprocess.Popen(
            player.command(*extra),
            env=player.env,
            stdout=subprocess.DEVNULL,
            stderr=err,
            stdin=subprocess.DEVNULL,
        )
    finally:
        err.close()
    player.processes.append(process)
    return process


def reconfigure(player, **common):
    """Rebuilds the program folder's conf.db with more "common" entries (for
    example regedit_path, the autostart entry's name)."""
    manifest_path = os.path.join(player.program, "manifest.json")
    with open(manifest_path) as f:
        manifest_json = json.load(f)
    manifest_json["common"].update(common)
    with open(manifest_path, "w") as f:
        json.dump(manifest_json, f, indent=2)
    os.unlink(os.path.join(player.program, "Database", "conf.db"))
    subprocess.run(
        [os.path.join(BIN, "ferrovane-confpack"), "build", manifest_path, player.program],
        check=True,
        stdout=subprocess.DEVNULL,
    )


def server_control(server, body):
    """POST /_control of the local file server (faults such as throttle)."""
    import urllib.request

    request = urllib.request.Request(
        "http://127.0.0.1:%d/_control" % server.port,
        data=json.dumps(body).encode(),
        method="POST",
        headers={"Content-Type": "application/json"},
    )
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as answer:
        return answer.read()


def server_stats(server):
    import urllib.request

    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open("http://127.0.0.1:%d/_stats" % server.port, timeout=10) as answer:
        return json.loads(answer.read())


def read_logs(program):
    """Every log file of the program folder, as one text."""
    text = ""
    folder = os.path.join(program, "Logs")
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                with open(path, errors="replace") as f:
                    text += f.read()
    return text


class SignInServices:
    """The publisher stand-in's login endpoint and account-flag server on
    127.0.0.1, and an sso.conf pointing at them in `config_home`."""

    def __init__(self, work, scenario, config_home):
        os.makedirs(work, exist_ok=True)
        scenario_path = os.path.join(work, "sso-scenario.json")
        ready = os.path.join(work, "sso-ready.json")
        with open(scenario_path, "w") as f:
            json.dump({"sso": scenario}, f)
        self.process = subprocess.Popen(
            [sys.executable, SSO_RUNNER, "--scenario", scenario_path, "--ready-file", ready],
            stdout=subprocess.DEVNULL,
        )
        wait_for(
            lambda: os.path.exists(ready) or self.process.poll() is not None,
            15,
            what="the sign-in stand-in",
        )
        with open(ready) as f:
            self.ports = json.load(f)
        folder = os.path.join(config_home, "ferrovane")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "sso.conf"), "w") as f:
            f.write(
                "LoginUrl=http://127.0.0.1:%d/sso/login\nFlagServerHost=127.0.0.1\n"
                "FlagServerAddress=127.0.0.1\nFlagServerPort=%d\n"
                % (self.ports["sso_http"], self.ports["sso_flags"])
            )

    def stats(self):
        import urllib.request

        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(
            "http://127.0.0.1:%d/sso/_stats" % self.ports["sso_http"], timeout=10
        ) as answer:
            return json.loads(answer.read())

    def stop(self):
        stop_process(self.process)


class OtherSignedInProgram:
    """Another program of the same user, signed in through the real component
    (the sso_session_holder helper); it stays signed in until stop()."""

    def __init__(self, holder, env, account, password):
        self.process = subprocess.Popen(
            [holder, account, password],
            env=env,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.first_line = self.process.stdout.readline().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def double_click_rect(display, rect):
    """Two quick clicks in the middle of `rect` (a player's double click)."""
    x, y, w, hgt = device(*rect)
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(
        [
            "xdotool",
            "mousemove",
            str(x + w // 2),
            str(y + hgt // 2),
            "sleep",
            "0.15",
            "click",
            "--repeat",
            "2",
            "--delay",
            "40",
            "1",
        ],
        env=env,
        check=True,
        timeout=10,
    )
