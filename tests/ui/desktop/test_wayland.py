"""ferrovane in a Wayland session: the real program with GDK_BACKEND=wayland
under Weston's headless backend (a private runtime folder, no X server at
all), the real engine against the local file server, the page over loopback
HTTP. Wayland takes no injected input, so the buttons are pressed through
the test build's action hook (FERROVANE_TEST_UI_ACTIONS), which presses the
same GTK buttons and keys a player would.

Run by ctest with FERROVANE_BIN and FERROVANE_ARTIFACTS.
"""

import os
import shutil
import subprocess
import unittest

import desktop_harness as h
from test_desktop import ARTIFACTS

GAME = [("game.pak1", 3 * h.MiB), ("readme.txt", 1000)]
PAGE_TITLE = "Ferrovane 资讯"


def magick(*args):
    return subprocess.run(
        ["convert", *args], check=True, capture_output=True, text=True, timeout=30
    ).stdout.strip()


def window_origin(png, top_panel):
    """Where the compositor put the dark main window: the box of the dark
    pixels below the shell's panel (its background is a light pattern)."""
    box = magick(
        png,
        "-crop",
        "+0+%d" % top_panel,
        "+repage",
        "-colorspace",
        "gray",
        "-threshold",
        "25%",
        "-negate",
        "-trim",
        "-format",
        "%X %Y",
        "info:",
    )
    x, y = (int(value) for value in box.replace("+", "").split())
    return x, y + top_panel


def distinct_colours(png, rect):
    """How many colours the part `rect` of a screenshot has."""
    x, y, w, hgt = rect
    return int(
        magick(png, "-crop", "%dx%d+%d+%d" % (w, hgt, x, y), "+repage", "-format", "%k", "info:")
        or 0
    )


class WaylandSmoke(unittest.TestCase):
    def setUp(self):
        self.work = h.work_folder(
            self, "ferrovane-wayland-", "weston's log and the program's folder are kept in "
        )
        self.weston = h.Weston(self.work)
        self.addCleanup(self.weston.stop)
        self.page = h.PageServer()
        self.addCleanup(self.page.stop)
        self.player = h.Player(self.work, GAME, self.page.host)
        self.addCleanup(self.player.stop)
        self.player.env.update(
            self.weston.client_environment(), GDK_BACKEND="wayland", GLOG_logbufsecs="0"
        )
        # The player's own runtime folder (the single-instance lock) stays theirs.
        self.player.env["XDG_RUNTIME_DIR"] = os.path.join(self.work, "runtime")
        self.player.env.pop("DISPLAY", None)
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle": 400000}}})

    def wait(self, process, condition, what, timeout=30):
        return self.player.wait_state(process, condition, timeout, what)

    def test_the_window_the_page_a_download_the_dialogs_and_an_orderly_quit(self):
        stderr_path = os.path.join(self.work, "stderr.txt")
        process = h.start_logged(self.player, stderr_path)
        state = self.wait(
            process,
            lambda s: s.get("window", {}).get("visible") and s["controls"]["download"]["visible"],
            "the main window mapped",
        )
        self.assertEqual(state["window"]["title"], "Ferrovane")
        state = self.wait(
            process,
            lambda s: s["page"]["title"] == PAGE_TITLE and s["page"]["visible"],
            "the publisher's page",
        )

        # The page paints: its part of the window is text and pictures, not
        # the one colour of an empty view. (Wayland gives no window a place on
        # the screen: the probe's places are the window's own.)
        shot = os.path.join(self.work, "weston.png")
        self.weston.screenshot(shot)
        os.makedirs(ARTIFACTS, exist_ok=True)
        shutil.copy(shot, os.path.join(ARTIFACTS, "wayland-main.png"))
        scale = h.gdk_scale()
        x, y = window_origin(shot, 32 * scale)
        px, py, pw, ph = state["page"]["rect"]
        page = (x + px * scale, y + py * scale, pw * scale, ph * scale)
        self.assertGreater(distinct_colours(shot, page), 40, "the page's place %s" % (page,))

        # A download started by the button, running while the dialogs come and go.
        self.player.act(process, "click main download")
        self.wait(
            process,
            lambda s: s["controls"]["pgress"]["value2"] > 0 and s["controls"]["pause"]["visible"],
            "the download running",
        )

        # Exit dialog from the tray menu's quit; Escape is its cancel.
        state = self.player.act(process, "menu 2")
        state = self.wait(process, lambda s: s["exit"] and s["exit"]["visible"], "the exit dialog")
        self.assertTrue(state["exit"]["transient"], "the exit dialog belongs to the main window")
        self.assertEqual(state["exit"]["title"], "退出 Ferrovane")
        self.player.act(process, "key exit Escape")
        self.wait(process, lambda s: s["exit"] is None, "the exit dialog closed by Escape")

        h.server_control(self.player.server, {"rules": {}})
        state = self.wait(
            process,
            lambda s: s["shown"] == "complete" and s["controls"]["setup"]["visible"],
            "the download complete",
            60,
        )
        with open(os.path.join(self.player.downloads, "game.pak1"), "rb") as f:
            self.assertEqual(len(f.read()), 3 * h.MiB)

        # Settings: ⚙ opens it, Escape closes it.
        self.player.act(process, "click main setting")
        state = self.wait(process, lambda s: s["settings"].get("visible"), "the settings window")
        self.assertTrue(state["settings"]["transient"])
        self.player.act(process, "key settings Escape")
        self.wait(process, lambda s: s["settings"]["windows"] == 0, "the settings window closed")

        # Login: its own title, closed by its close button.
        self.player.act(process, "click main login")
        state = self.wait(
            process, lambda s: s["login"] and s["login"]["visible"], "the login window"
        )
        self.assertEqual(state["login"]["title"], "登录 Ferrovane")
        self.assertTrue(state["login"]["transient"])
        self.player.act(process, "click login close")
        self.wait(process, lambda s: s["login"] is None, "the login window closed")

        # Everything is complete: the tray menu's quit ends the program at once.
        self.player.act(process, "menu 2")
        self.assertEqual(process.wait(timeout=15), 0)


class WaylandTrayMenu(unittest.TestCase):
    """The tray menu under Wayland, which places no window at a screen
    position and tells a client nothing of a pointer over another's surface
    (the panel's): Weston in a window of Xvfb, whose X11 backend gives it the
    seat a menu needs. The menu opens as a tray host's ContextMenu opens it,
    over the middle of the main window, and closes."""

    def setUp(self):
        self.work = h.work_folder(
            self, "ferrovane-wayland-menu-", "weston's log and the program's folder are kept in "
        )
        self.x = h.Xvfb()
        self.addCleanup(self.x.stop)
        self.weston = h.Weston(self.work, x_display=self.x.display)
        self.addCleanup(self.weston.stop)
        self.page = h.PageServer()
        self.addCleanup(self.page.stop)
        self.player = h.Player(self.work, [("readme.txt", 1000)], self.page.host)
        self.addCleanup(self.player.stop)
        self.player.env.update(self.weston.client_environment(), GDK_BACKEND="wayland")
        self.player.env["XDG_RUNTIME_DIR"] = os.path.join(self.work, "runtime")

    def test_the_menu_opens_over_the_main_window(self):
        process = h.start_logged(self.player, os.path.join(self.work, "stderr.txt"))
        state = self.player.wait_state(
            process, lambda s: s["page"]["title"] == PAGE_TITLE, 30, "the window and its page"
        )
        _, _, width, height = state["window"]["rect"]
        self.player.act(process, "traymenu open")
        state = self.player.wait_state(
            process, lambda s: s["menu"] and all(i["rect"] for i in s["menu"]), 10, "the tray menu"
        )
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.weston.screenshot(os.path.join(ARTIFACTS, "wayland-tray-menu.png"))
        items = state["menu"]
        self.assertEqual([i["text"] for i in items], ["打开主界面", "校验游戏文件", "退出"])
        # Its bottom left corner at the middle of the window (the menu's own
        # frame a few pixels around its items).
        left = min(i["rect"][0] for i in items)
        bottom = max(i["rect"][1] + i["rect"][3] for i in items)
        self.assertLess(abs(left - width // 2), 12, items)
        self.assertLess(abs(bottom - height // 2), 12, items)
        self.player.act(process, "traymenu close")
        self.player.wait_state(process, lambda s: not s["menu"], 10, "the menu closed")
        process.terminate()
        self.assertEqual(process.wait(timeout=20), 0)


if __name__ == "__main__":
    unittest.main()
