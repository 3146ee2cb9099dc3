"""ferrovane, the windowed program, as a player meets it: the real program
under Xvfb, the real engine against the local file server, the publisher's
page over loopback HTTP, trayer as the tray host, and clicks as real X
events at the place on the screen where the program shows its control.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder and
FERROVANE_ARTIFACTS at the folder that keeps screenshots of failures.
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import zipfile

import desktop_harness as h

ARTIFACTS = os.environ.get(
    "FERROVANE_ARTIFACTS", os.path.join(tempfile.gettempdir(), "ferrovane-desktop-artifacts")
)
GAME = [("game.pak1", 4 * h.MiB), ("game.pak2", 2 * h.MiB), ("readme.txt", 1000)]

# Which controls each state of the main window shows (True) and hides (False).
LAYOUTS = {
    "initial": {
        "download": True,
        "continue_download": False,
        "dir": True,
        "chgdir": True,
        "pgress": False,
        "pause": False,
        "continue": False,
        "setup": False,
        "openfolder": False,
        "speeddetail": False,
        "remaintime": False,
        "login": True,
        "logout": False,
    },
    "downloading": {
        "pgress": True,
        "pause": True,
        "speeddetail": True,
        "remaintime": True,
        "download": False,
        "continue_download": False,
        "chgdir": False,
        "dir": False,
        "continue": False,
        "verifydetail": False,
        "gift1": True,
        "gift2": True,
        "gift3": True,
    },
    "paused": {
        "continue": True,
        "pause": False,
        "speeddetail": False,
        "remaintime": False,
        "verifydetail": False,
        "setup": False,
        "openfolder": False,
        "pgress": True,
        "changedir": True,
    },
    "complete": {
        "setup": True,
        "openfolder": True,
        "speeddetail": True,
        "remaintime": True,
        "pause": False,
        "continue": False,
        "verifydetail": False,
        "download": False,
        "chgdir": False,
        "dir": False,
        "pgress": True,
    },
}

# The window's texts, as ferrovane-cli writes them for the same statistics.
TEXT_FORMATS = {
    "remaintime": re.compile(r"^\d+[KMG.0-9]*/\d+[KMG.0-9]* (\d{2,}:\d{2}:\d{2}|--:--:--)$"),
    "speeddetail": re.compile(r"^(\d+KB/S|\d+KB/S \+ \d+KB/S)$"),
}
SUMMARY_SPEED = re.compile(r"^平均下载速度:\d+[KMG.0-9]*/S$")
SUMMARY_SIZE = re.compile(r"^总大小:\S+ 下载时长:\d+小时\d+分钟\d+秒$")


def layout_differences(state, layout):
    return {
        name: expected
        for name, expected in LAYOUTS[layout].items()
        if h.visible(state, name) != expected
    }


class DesktopTest(unittest.TestCase):
    files = GAME
    with_tray = True
    page_root = h.WWW

    def setUp(self):
        self.work = h.work_folder(self, "ferrovane-desktop-")
        self.x = h.Xvfb()
        self.addCleanup(self.x.stop)
        self.tray = h.Tray(self.x.display) if self.with_tray else None
        if self.tray:
            self.addCleanup(self.tray.stop)
        self.page_dir = self.page_root() if callable(self.page_root) else self.page_root
        if callable(self.page_root):  # a page made for this test
            self.addCleanup(shutil.rmtree, self.page_dir, True)
        self.page = h.PageServer(self.page_dir)
        self.addCleanup(self.page.stop)
        self.player = h.Player(self.work, self.files, self.page.host, self.x.display)
        self.addCleanup(self.player.stop)
        self.addCleanup(self.keep_screenshot_of_failure)

    def passed(self):
        return not h.test_failed(self)

    def keep_screenshot_of_failure(self):
        if self.passed():
            return
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, self.id().split(".", 1)[-1] + ".png")
        try:
            h.screenshot(self.x.display, path)
            print("screenshot of the failure: " + path)
        except Exception as error:  # the screen may be gone with the failure
            print("no screenshot: %s" % error)

    # Steps ------------------------------------------------------------------------

    def start(self, *extra):
        process = self.player.start(*extra)
        state = self.player.wait_state(
            process,
            lambda s: s.get("window", {}).get("visible")
            and s["controls"]["download"]["rect"] is not None
            or h.visible(s, "setup"),
            30,
            "the main window",
        )
        return process, state

    def click(self, process, name, state=None):
        # Without a state of the caller's, the control may still be coming
        # (the layout follows the modules' start-up): wait for it.
        state = state or self.wait(
            process,
            lambda s: s["controls"].get(name, {}).get("visible") and s["controls"][name]["rect"],
            name + " on screen",
            15,
        )
        control = state["controls"][name]
        self.assertTrue(control["visible"] and control["rect"], "%s is not on screen" % name)
        h.click_rect(self.x.display, control["rect"])

    def wait(self, process, condition, what, timeout=30):
        return self.player.wait_state(process, condition, timeout, what)

    def open_tray_menu(self, process):
        """A right click on the icon; a menu that a stray release closed at
        once gets the click a player would give it again, from a pointer
        that left the icon (and its tooltip) first."""
        for attempt in range(4):
            state = self.player.state(process)
            h.click_rect(self.x.display, state["tray"]["rect"], button=3)
            try:
                return self.wait(
                    process,
                    lambda s: s["menu"] and all(i["rect"] for i in s["menu"]),
                    "the tray menu",
                    5,
                )
            except TimeoutError:
                if attempt == 3:
                    raise
                h.click_at(self.x.display, 5, 5)
                time.sleep(0.5)

    def wait_exit(self, process, timeout=20):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end")

    def dialog(self, process, caption, timeout=15):
        state = self.wait(
            process,
            lambda s: any(d["caption"] == caption for d in s["dialogs"]),
            "a box captioned " + caption,
            timeout,
        )
        return next(d for d in state["dialogs"] if d["caption"] == caption)

    def assert_layout(self, state, layout):
        self.assertEqual(layout_differences(state, layout), {}, "layout " + layout)


class DownloadFlow(DesktopTest):
    def test_download_pause_continue_complete_and_a_second_start(self):
        process, state = self.start()
        self.assert_layout(state, "initial")
        self.wait(process, lambda s: s["page"]["title"] == "Ferrovane 资讯", "the publisher's page")
        state = self.wait(
            process,
            lambda s: s["controls"]["dir"]["text"] == self.player.downloads + "/",
            "the download folder",
        )

        # The undecorated window is dragged by its banner; the page goes with it.
        wx, wy, _, _ = state["window"]["rect"]
        px, py, _, _ = state["page"]["rect"]
        bx, by, bw, bh = state["controls"]["banner"]["rect"]
        h.drag(self.x.display, bx + bw // 3, by + bh // 2, 60, 40)
        state = self.wait(
            process, lambda s: s["window"]["rect"][:2] == [wx + 60, wy + 40], "the window moved"
        )
        self.assertEqual(state["page"]["rect"][:2], [px + 60, py + 40])

        self.click(process, "download")
        first_file = "文件1 : " + self.player.downloads + "/game.pak1"
        # The per-file tooltip follows the progress within a moment (the list is sent coalesced).
        state = self.wait(
            process,
            lambda s: s["controls"]["pgress"]["value2"] > 0
            and s["controls"]["remaintime"]["text"]
            and first_file in s["controls"]["pgress"]["tooltip"],
            "progress",
        )
        self.assert_layout(state, "downloading")
        for name, pattern in TEXT_FORMATS.items():
            self.assertRegex(state["controls"][name]["text"], pattern, name)
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(0.3)  # the picture after the frame is drawn
        h.screenshot(
            self.x.display, os.path.join(ARTIFACTS, "downloading.png"), state["window"]["rect"]
        )

        self.click(process, "pause", state)
        state = self.wait(process, lambda s: h.visible(s, "continue"), "the paused layout")
        self.assert_layout(state, "paused")
        time.sleep(0.5)  # what was in flight when the pause came lands
        paused = self.player.state(process)["controls"]["pgress"]["value2"]
        time.sleep(1.0)  # paused: nothing more arrives
        self.assertEqual(self.player.state(process)["controls"]["pgress"]["value2"], paused)

        self.click(process, "continue", state)
        state = self.wait(process, lambda s: h.visible(s, "setup"), "the complete layout", 60)
        self.assert_layout(state, "complete")
        self.assertRegex(state["controls"]["speeddetail"]["text"], SUMMARY_SPEED)
        self.assertRegex(state["controls"]["remaintime"]["text"], SUMMARY_SIZE)
        self.assertEqual(state["controls"]["pgress"]["value2"], 1000)
        self.assertTrue(all(state["controls"][g]["enabled"] for g in ("gift1", "gift2", "gift3")))
        time.sleep(0.3)
        h.screenshot(
            self.x.display, os.path.join(ARTIFACTS, "complete.png"), state["window"]["rect"]
        )
        for name, _, md5, _ in self.player.tasks:
            self.assertEqual(h.samplegame.md5_of(os.path.join(self.player.downloads, name)), md5)
        h.wait_for(lambda: len(self.player.installer_runs()) == 1, 10, what="the installer")
        self.click(process, "gift1", state)  # unlocked: its address goes to the browser
        h.wait_for(lambda: self.player.opened(), 10, what="the gift's address")
        self.assertEqual(self.player.opened(), ["https://ferrovane.example/gift/1"])

        self.click(process, "close", state)  # after the end, close exits
        self.assertEqual(self.wait_exit(process), 0)

        second, state = self.start()
        state = self.wait(second, lambda s: h.visible(s, "setup"), "the complete state at start")
        self.assert_layout(state, "complete")
        summary = (
            state["controls"]["speeddetail"]["text"],
            state["controls"]["remaintime"]["text"],
        )
        self.assertRegex(summary[0], SUMMARY_SPEED)
        self.assertRegex(summary[1], SUMMARY_SIZE)
        self.click(second, "close", state)
        self.assertEqual(self.wait_exit(second), 0)
        self.assertEqual(len(self.player.installer_runs()), 1, "the installer starts once")

        # The terminal shows the same summary for the same stored download.
        cli = subprocess.run(
            [os.path.join(self.player.program, "ferrovane-cli")],
            env=self.player.env,
            capture_output=True,
            text=True,
            timeout=60,
            stdin=subprocess.DEVNULL,
        )
        self.assertEqual(cli.returncode, 0, cli.stderr)
        for text in summary:
            self.assertIn(text, cli.stdout)


class TrayAndInstances(DesktopTest):
    files = [("game.pak1", 12 * h.MiB), ("readme.txt", 1000)]

    def test_close_hides_to_the_tray_which_shows_it_and_quits_with_everything_saved(self):
        process, state = self.start()
        state = self.wait(
            process, lambda s: s["tray"]["embedded"] and s["tray"]["rect"], "the tray icon"
        )
        self.click(process, "download", state)
        self.wait(process, lambda s: s["controls"]["pgress"]["value2"] > 0, "progress")

        self.click(process, "close")
        state = self.wait(process, lambda s: not s["window"]["visible"], "the window hidden")
        self.assertIsNone(process.poll(), "closing before the end only hides")
        h.click_rect(self.x.display, state["tray"]["rect"])
        state = self.wait(
            process, lambda s: s["window"]["visible"] and s["page"]["visible"], "the window back"
        )

        # A second start brings the first window forward and ends.
        self.click(process, "close", state)
        self.wait(process, lambda s: not s["window"]["visible"], "the window hidden again")
        second = self.player.start()
        self.assertEqual(self.wait_exit(second, 30), 0)
        self.wait(process, lambda s: s["window"]["visible"], "the first window activated")

        state = self.open_tray_menu(process)
        self.assertEqual([item["text"] for item in state["menu"]], ["打开主界面", "校验游戏文件", "退出"])
        h.click_rect(self.x.display, h.menu_item(state, "退出")["rect"])
        self.quit_now_if_asked(process)
        self.assertEqual(self.wait_exit(process), 0)

        reg = h.samplegame.dump(h.BIN, self.player.program)["reg.db"]
        first = next(t for t in reg["tasks"] if t["file_name"] == "game.pak1")
        self.assertGreater(first["download_size"], 0, "the progress was saved: %s" % first)

    def quit_now_if_asked(self, process):
        """Before the end a tray quit opens the exit dialog: quit now."""
        try:
            state = self.wait(
                process,
                lambda s: s["exit"] and s["exit"]["controls"]["confirm"]["rect"],
                "the exit dialog",
                8,
            )
        except (TimeoutError, RuntimeError):
            return  # complete by then: the program ended at once
        h.click_rect(self.x.display, state["exit"]["controls"]["quitdirect"]["rect"])
        self.wait(
            process, lambda s: s["exit"]["controls"]["quitdirect"]["selected"], "quit now chosen"
        )
        h.click_rect(self.x.display, state["exit"]["controls"]["confirm"]["rect"])


class MapWatch:
    """Every top-level window made, mapped and destroyed on an X display,
    as `xev -root -event substructure` reports them, with the client that
    owns each (its resource base)."""

    EVENT = re.compile(r"^(CreateNotify|MapNotify|DestroyNotify) event")
    # The ids a client may give its windows: X.org's for its 256 clients
    # (Xvfb is started without -maxclients).
    MASK = 0x1FFFFF
    WINDOW = re.compile(r"window (0x[0-9a-f]+)")

    def __init__(self, display, work):
        self.display = display
        env = dict(os.environ, DISPLAY=display)
        self.path = os.path.join(work, "xev.txt")
        self.out = open(self.path, "w")
        self.process = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"],
            env=env,
            stdout=self.out,
            stderr=subprocess.DEVNULL,
        )

    def events(self):
        """(kind, window, client) in the order the server sent them."""
        with open(self.path) as f:
            lines = f.read().splitlines()
        found = []
        for i, line in enumerate(lines[:-1]):
            kind = self.EVENT.match(line)
            if kind:
                window = int(self.WINDOW.findall(lines[i + 1])[-1], 16)
                found.append((kind.group(1), window, window & ~self.MASK))
        return found

    def caught_up(self):
        """Waits until the watch has seen everything the server did before now:
        a property set on the root window after it."""
        env = dict(os.environ, DISPLAY=self.display)
        subprocess.run(
            [
                "xprop",
                "-root",
                "-f",
                "FERROVANE_TEST_MARK",
                "8s",
                "-set",
                "FERROVANE_TEST_MARK",
                "x",
            ],
            env=env,
            check=True,
        )
        h.wait_for(
            lambda: "(FERROVANE_TEST_MARK)" in open(self.path).read(), 10, what="the watch's mark"
        )

    def stop(self):
        h.stop_process(self.process)
        self.out.close()


class SecondStartUnseen(DesktopTest):
    """A second start settles that another program owns the configuration
    before it maps anything: no window of its own, not even for a moment."""

    with_tray = False  # trayer would map windows of its own

    def test_a_second_start_maps_no_window_of_its_own(self):
        watch = MapWatch(self.x.display, self.work)
        self.addCleanup(watch.stop)
        process, _ = self.start()
        mapped_first = h.wait_for(
            lambda: {client for kind, _, client in watch.events() if kind == "MapNotify"},
            10,
            what="the first program's window seen mapped",
        )
        self.assertEqual(len(mapped_first), 1, "the watch sees the first program's window")
        first = mapped_first.pop()
        second = self.player.start()
        self.assertEqual(self.wait_exit(second, 30), 0)

        watch.caught_up()
        others = [(kind, hex(w)) for kind, w, c in watch.events() if c != first]
        self.assertNotIn("MapNotify", [kind for kind, _ in others], others)
        self.assertTrue(self.player.state(process)["window"]["visible"])
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)


class NoTrayHost(DesktopTest):
    with_tray = False

    def test_twelve_attempts_then_the_program_runs_without_a_tray_icon(self):
        logs = os.path.join(self.player.program, "Logs")
        os.makedirs(logs, exist_ok=True)
        with open(os.path.join(logs, "LogConfig.cfg"), "w") as f:
            f.write("UICONTROLLER")
        process, _ = self.start()
        # The series runs 800 ms apart; the probe sees it going, then over.
        self.wait(process, lambda s: s["tray"]["retries"] > 0, "the retries")
        state = self.wait(
            process, lambda s: s["tray"]["retries"] == 0, "the end of the retries", 25
        )
        self.assertFalse(state["tray"]["embedded"])
        self.assertTrue(state["window"]["visible"], "the program goes on without a tray icon")
        time.sleep(2 * 0.8)  # a thirteenth attempt would come 800 ms later
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)
        with open(os.path.join(logs, "Ferrovane.INFO"), errors="replace") as f:
            log = f.read()
        self.assertEqual(log.count("CNotifyIcon::Show Shell_NotifyIcon Add operation failed."), 12)
        self.assertEqual(log.count("CNotifyIcon::ShowWithRetry() FALSE == Show()"), 11)


def make_test_page_root():
    """A page whose upper half is a button that calls msgBox and whose lower
    half is a link; and a page that floods msgBox."""
    root = tempfile.mkdtemp(prefix="ferrovane-page-")
    os.makedirs(os.path.join(root, "client"))
    with open(os.path.join(root, "client", "client_down.shtml"), "w") as f:
        f.write(
            """<!DOCTYPE html><html><head><meta charset="utf-8"><title>test page</title>
<style>body{margin:0} #box{position:fixed;left:0;top:0;width:100%;height:50%;border:0;background:#f5a623}
#link{position:fixed;left:0;top:50%;width:100%;height:50%;display:block;background:#2ec4b6}</style></head>
<body><button id="box" onclick="msgBox('页面的消息', '页面标题')">box</button>
<a id="link" href="/elsewhere.html">link</a></body></html>"""
        )
    with open(os.path.join(root, "client", "flood.shtml"), "w") as f:
        f.write(
            """<!DOCTYPE html><html><head><meta charset="utf-8"><title>flood</title></head><body>
<script>var big = new Array(1024 * 1024 + 1).join('x');
for (var i = 0; i < 1000; i++) msgBox(i == 0 ? big : 'again ' + i, 'flood');
document.title = 'flooded';</script></body></html>"""
        )
    with open(os.path.join(root, "elsewhere.html"), "w") as f:
        f.write("<html><head><title>elsewhere</title></head><body>elsewhere</body></html>")
    return root


class PageScript(DesktopTest):
    page_root = staticmethod(make_test_page_root)

    def test_msgbox_shows_a_box_and_a_link_goes_to_the_browser(self):
        process, _ = self.start()
        state = self.wait(
            process, lambda s: s["page"]["title"] == "test page" and s["page"]["rect"], "the page"
        )
        x, y, w, hgt = state["page"]["rect"]
        h.click_at(self.x.display, x + w // 2, y + hgt // 4)
        box = self.dialog(process, "页面标题")
        self.assertEqual(box["text"], "页面的消息")
        h.click_rect(self.x.display, box["buttons"]["ok"])
        self.wait(process, lambda s: not s["dialogs"], "the box closed")

        # The page is painted (orange half over teal half), while the window's
        # process maps no OpenGL driver: the web process draws it.
        h.wait_for(
            lambda: h.pixel(self.x.display, x + w // 2, y + 3 * hgt // 4) == "2EC4B6",
            10,
            what="the page's lower half painted",
        )
        self.assertEqual(h.pixel(self.x.display, x + 4, y + 4), "F5A623")
        drivers = [
            f
            for f in h.mapped_files(process.pid)
            if re.search(r"/dri/|libLLVM|libGLX_mesa|libEGL_mesa", f)
        ]
        self.assertEqual(drivers, [])

        start = state["page"]["url"]
        h.click_at(self.x.display, x + w // 2, y + 3 * hgt // 4)
        h.wait_for(lambda: self.player.opened(), 15, what="xdg-open")
        self.assertEqual(self.player.opened(), [self.page.host + "/elsewhere.html"])
        # What the window's process changed to keep OpenGL out is not handed
        # on, nor the language it chose for its own texts (the player set
        # none: the file manager picks its own from the locale).
        environment = self.player.opened_environment()
        self.assertNotIn("LANGUAGE", environment)
        self.assertNotIn("GDK_GL", environment)
        self.assertNotIn("__EGL_VENDOR_LIBRARY_FILENAMES", environment)
        self.assertNotIn("JSC_useJIT", environment)
        # The web process, and it alone, runs the page's script without the JIT.
        helpers = {name: h.environment_of(pid) for pid, name in h.children(process.pid).items()}
        self.assertEqual(helpers["WebKitWebProces"].get("JSC_useJIT"), "0")
        self.assertNotIn("JSC_useJIT", helpers["WebKitNetworkPr"])
        self.wait(
            process,
            lambda s: s["page"]["url"] == start and s["page"]["title"] == "test page",
            "the view back on its start page",
        )

    def test_a_page_that_floods_msgbox_gets_one_clipped_box(self):
        client = os.path.join(self.page_dir, "client")
        shutil.copy(os.path.join(client, "flood.shtml"), os.path.join(client, "client_down.shtml"))
        process, _ = self.start()
        state = self.wait(
            process, lambda s: s["page"]["title"] == "flooded" and s["dialogs"], "the flood", 60
        )
        time.sleep(0.5)  # every request has arrived by now
        state = self.player.state(process)
        self.assertEqual(len(state["dialogs"]), 1, "one box, not a thousand")
        box = state["dialogs"][0]
        self.assertEqual(box["caption"], "flood")
        self.assertLessEqual(len(box["text"]), 2001)
        self.assertTrue(box["text"].endswith("…"))
        self.assertEqual(state["dropped_page_boxes"], 999)
        self.assertTrue(state["window"]["visible"])


class PageThatDoesNotLoad(DesktopTest):
    def test_the_view_says_so_in_place_and_the_window_works(self):
        with socket.socket() as closed:  # a port nothing listens on
            closed.bind(("127.0.0.1", 0))
            self.player.page_host = "http://127.0.0.1:%d" % closed.getsockname()[1]
        process, _ = self.start()
        state = self.wait(process, lambda s: s["page"]["title"] == "页面无法打开", "the notice")
        self.assertEqual(state["page"]["url"], state["page"]["start"], "no reload loop, no browser")
        self.assertEqual(self.player.opened(), [])
        self.click(process, "download", state)
        self.wait(process, lambda s: h.visible(s, "pause"), "the download going")

    def test_without_a_page_host_the_notice_shows_and_no_server_is_asked(self):
        # The test build has no packaged page host (FERROVANE_PAGE_HOST);
        # the old built-in default was this machine's port 8680.
        asked = []
        listener = socket.socket()
        try:
            listener.bind(("127.0.0.1", 8680))
            listener.listen(4)
            listener.settimeout(0.2)
        except OSError:  # another program holds the port: the address is checked alone
            listener.close()
            listener = None
        self.player.page_host = None
        process, _ = self.start()
        state = self.wait(process, lambda s: s["page"]["title"] == "页面无法打开", "the notice")
        self.assertEqual(
            (state["page"]["url"], state["page"]["start"]), ("about:blank", "about:blank")
        )
        if listener:
            try:
                asked.append(listener.accept())
            except socket.timeout:
                pass
            listener.close()
        self.assertEqual(asked, [], "nothing asked of 127.0.0.1:8680")


class ChangeFolder(DesktopTest):
    def choose(self, process, folder):
        self.click(process, "chgdir")
        chooser = self.dialog(process, "选择文件路径")
        self.assertEqual(chooser["kind"], "folderchooser")
        h.press_keys(self.x.display, "ctrl+l")
        h.type_text(self.x.display, folder)
        h.press_keys(self.x.display, "Return")
        # Return may only open the folder in the chooser: then its own button picks it.
        time.sleep(0.5)
        state = self.player.state(process)
        chooser = [d for d in state["dialogs"] if d["kind"] == "folderchooser"]
        if chooser and chooser[0]["buttons"].get("accept"):
            h.click_rect(self.x.display, chooser[0]["buttons"]["accept"])

    def test_a_new_folder_is_used_and_a_folder_that_cannot_be_written_is_refused(self):
        process, _ = self.start()
        target = os.path.join(self.work, "elsewhere")
        os.makedirs(target)
        self.choose(process, target + "/")
        state = self.wait(
            process, lambda s: s["controls"]["dir"]["text"] == target + "/", "the new folder"
        )
        self.assertFalse(state["dialogs"])
        reg = lambda: h.samplegame.dump(h.BIN, self.player.program)["reg.db"]["common"][
            "download_path"
        ]

        self.choose(process, "/proc/1/")
        box = self.dialog(process, "提示")
        self.assertEqual(box["text"], "请重新检查当前的下载路径是否有效！")
        h.click_rect(self.x.display, box["buttons"]["ok"])
        self.wait(process, lambda s: not s["dialogs"], "the box closed")
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)
        self.assertEqual(reg(), target + "/", "the configuration keeps the folder it could use")


class InstallButton(DesktopTest):
    """The window's install button starts the installer only with the bytes
    its digest vouches for, checked right before the start: a file of the
    same size put in its place is refused in a box, and never runs."""

    files = [("readme.txt", 1000)]
    with_tray = False

    def test_the_install_button_starts_only_the_checked_installer(self):
        process, state = self.start()
        self.click(process, "download", state)
        state = self.wait(process, lambda s: h.visible(s, "setup"), "the complete layout", 60)
        h.wait_for(lambda: len(self.player.installer_runs()) == 1, 10, what="the installer")
        installer = os.path.join(self.player.downloads, h.samplegame.INSTALLER_NAME)
        with open(installer, "rb") as f:
            original = f.read()
        marker = os.path.join(self.work, "replacement-ran")
        fake = ('#!/bin/sh\ntouch "%s"\n' % marker).encode()
        fake += b"#" * (len(original) - len(fake) - 1) + b"\n"

        def put(data):
            with open(installer + ".new", "wb") as f:
                f.write(data)
            os.replace(installer + ".new", installer)

        put(fake)
        self.click(process, "setup", state)
        box = self.dialog(process, "提示")
        self.assertIn("安装程序 %s 没有启动" % h.samplegame.INSTALLER_NAME, box["text"])
        self.assertIn("与校验值不符", box["text"])
        h.click_rect(self.x.display, box["buttons"]["ok"])
        self.wait(process, lambda s: not s["dialogs"], "the box closed")
        self.assertFalse(os.path.exists(marker), "the replacement never runs")
        self.assertEqual(len(self.player.installer_runs()), 1)

        put(original)
        self.click(process, "setup", state)
        h.wait_for(
            lambda: len(self.player.installer_runs()) == 2, 10, what="the verified installer"
        )
        self.assertFalse(self.player.state(process)["dialogs"])
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)


class StartWithoutItsParts(unittest.TestCase):
    """No display; a skin archive that is missing, truncated or holds bad
    XML; an image that does not decode. In English (the program's own words
    are read)."""

    @staticmethod
    def english(player):
        player.env["LANG"] = "en_US.UTF-8"
        return player

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrovane-desktop-bad-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def test_without_a_display_it_says_so_and_points_to_the_terminal_program(self):
        player = self.english(h.Player(self.work, [("a.bin", 1000)]))
        self.addCleanup(player.stop)
        result = subprocess.run(
            player.command(), env=player.env, capture_output=True, text=True, timeout=30
        )
        self.assertEqual(result.returncode, 1)
        self.assertIn("no display", result.stderr)
        self.assertIn("ferrovane-cli", result.stderr)

    def test_a_start_that_cannot_go_on_says_why_in_a_box_and_on_standard_error(self):
        x = h.Xvfb()
        self.addCleanup(x.stop)
        player = self.english(h.Player(self.work, [("a.bin", 1000)], display=x.display))
        self.addCleanup(player.stop)
        a_file = os.path.join(self.work, "a-file")
        open(a_file, "w").close()
        downloads = player.downloads
        conf = os.path.join(player.program, "Database", "conf.db")
        cases = [
            ("a folder that cannot be made", a_file + "/sub", None, "as the download folder", 3),
            ("no conf.db", downloads, conf, "no game configuration", 4),
        ]
        for what, folder, removed, reason, status in cases:
            with self.subTest(what):
                player.downloads = folder
                if removed:
                    os.unlink(removed)
                process = player.start()
                # (Before the start the program answers no state request:
                # the box is found by its title and answered by its key.)
                env = dict(os.environ, DISPLAY=x.display)
                box = subprocess.run(
                    ["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Ferrovane$"],
                    env=env,
                    capture_output=True,
                    text=True,
                    timeout=30,
                ).stdout.split()
                self.assertTrue(box, "a box")
                self.assertIsNone(process.poll(), "the program waits for the box")
                subprocess.run(
                    ["xdotool", "windowfocus", "--sync", box[0], "key", "Return"],
                    env=env,
                    check=True,
                    timeout=10,
                )
                self.assertEqual(process.wait(timeout=20), status)
                self.assertIn(reason, process.stderr.read())

    def damage(self, archive, how):
        if how == "missing":
            os.unlink(archive)
        elif how == "truncated":
            with open(archive, "rb") as f:
                data = f.read()
            with open(archive, "wb") as f:
                f.write(data[: len(data) // 2])
        else:
            with zipfile.ZipFile(archive) as zf:
                entries = {name: zf.read(name) for name in zf.namelist()}
            if how == "bad xml":
                entries["mainframe/mainfrm.xml"] = b"<Window size='860,560'><Button name='x'"
            if how == "bad image":
                entries["mainframe/banner.png"] = b"\x89PNG not really"
            with zipfile.ZipFile(archive, "w") as zf:
                for name, data in entries.items():
                    zf.writestr(name, data)

    def test_a_damaged_skin(self):
        cases = [
            ("missing", "is missing"),
            ("truncated", "cannot be used"),
            ("bad xml", "not a skin"),
            ("bad image", None),
        ]
        for how, reason in cases:
            with self.subTest(how=how):
                x = h.Xvfb()
                player = self.english(
                    h.Player(
                        os.path.join(self.work, how.replace(" ", "-")),
                        [("a.bin", 1000)],
                        display=x.display,
                    )
                )
                try:
                    self.damage(os.path.join(player.program, "skin", "ZELRes_Tarsk.zip"), how)
                    process = player.start()
                    if reason is None:
                        state = player.wait_state(
                            process, lambda s: s.get("window", {}).get("visible"), 30, "the window"
                        )
                        self.assertTrue(state["controls"]["download"]["visible"])
                        continue
                    state = player.wait_state(process, lambda s: s["dialogs"], 30, "the box")
                    # The box in the player's words; the skin library's reason on standard error.
                    self.assertIn("cannot show its window", state["dialogs"][0]["text"])
                    h.click_rect(x.display, state["dialogs"][0]["buttons"]["ok"])
                    self.assertEqual(process.wait(timeout=20), 5)
                    self.assertIn(reason, process.stderr.read())
                finally:
                    player.stop()
                    x.stop()


if __name__ == "__main__":
    unittest.main()
