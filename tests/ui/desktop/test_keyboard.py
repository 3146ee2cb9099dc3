"""The keyboard and a screen reader, as a player without a mouse meets the
program: real X key events (xdotool) under Xvfb for Escape, Enter and Tab,
the dialogs placed over the main window, a long folder that must not widen
the window, and the accessible names of the main window's buttons read
through AT-SPI on a private session bus, as Orca would read them.

Run by ctest with FERROVANE_BIN, FERROVANE_ARTIFACTS and SSO_SESSION_HOLDER.
"""

import json
import os
import re
import shutil
import subprocess
import time

import desktop_harness as h
from privatebus import PrivateBus
from test_desktop import ARTIFACTS, DesktopTest
from test_exit_login import HOLDER, PASSWORD, SCENARIO, ExitTest, LoginWindow

# The main window's Tab order before the page takes the focus, at the start
# (the gifts are locked, "注销" is hidden while nobody is signed in).
MAIN_TAB_ORDER = ["download", "chgdir", "setting", "login", "min", "close"]
# What a screen reader says for the main window's buttons at the start.
MAIN_BUTTON_NAMES = {"开始下载", "更改目录", "设置", "登录", "最小化", "关闭"}


def point_at(display, rect):
    """The pointer over the middle of `rect`: without a window manager the
    keyboard goes to the window under the pointer."""
    x, y, w, hgt = h.device(*rect)
    subprocess.run(
        ["xdotool", "mousemove", str(x + w // 2), str(y + hgt // 2), "sleep", "0.2"],
        env=dict(os.environ, DISPLAY=display),
        check=True,
        timeout=10,
    )


def row_colours(png, rect):
    """The most colours one row of `rect` in a screenshot has: 1 where only a
    top-to-bottom gradient is drawn."""
    x, y, w, hgt = rect
    text = subprocess.run(
        ["convert", png, "-crop", "%dx%d+%d+%d" % (w, hgt, x, y), "+repage", "txt:-"],
        capture_output=True,
        text=True,
        check=True,
        timeout=30,
    ).stdout
    rows = {}
    for line in text.splitlines()[1:]:
        place, _, rest = line.partition(":")
        rows.setdefault(place.split(",")[1], set()).add(rest.split()[-1])
    return max(len(colours) for colours in rows.values())


def centre(rect):
    x, y, w, hgt = rect
    return x + w / 2, y + hgt / 2


class KeyboardTest(ExitTest):
    """The exit test's player (a slow file server, logs at once)."""

    def focus_main_window(self, process):
        """The pointer on the banner gives the window the keyboard (Xvfb has
        no window manager: the focus follows the pointer)."""
        state = self.wait(
            process,
            lambda s: s["window"]["visible"] and s["controls"]["banner"]["rect"],
            "the main window",
        )
        x, y, w, hgt = state["controls"]["banner"]["rect"]
        h.click_at(self.x.display, x + w // 3, y + hgt // 2)
        return self.wait(process, lambda s: s["window"]["active"], "the main window active", 10)

    def assert_centred_on_main(self, state, dialog):
        main_x, main_y = centre(state["window"]["rect"])
        x, y = centre(state[dialog]["rect"])
        self.assertLessEqual(abs(x - main_x), 2, "%s centred across the main window" % dialog)
        self.assertLessEqual(abs(y - main_y), 2, "%s centred down the main window" % dialog)
        self.assertTrue(state[dialog]["transient"], "%s belongs to the main window" % dialog)

    def open_settings(self, process):
        self.click(process, "setting")
        state = self.wait(
            process,
            lambda s: s["settings"].get("visible") and s["settings"]["rect"],
            "the settings window",
            15,
        )
        x, y, w, _ = state["settings"]["rect"]
        point_at(self.x.display, (x, y, w, 44))  # its title bar
        return state


class DialogKeys(KeyboardTest):
    def test_escape_cancels_and_enter_confirms_the_settings_and_the_exit_dialog(self):
        process, _ = self.start()
        self.focus_main_window(process)

        # Settings: over the main window, the keyboard on its default button.
        state = self.open_settings(process)
        self.assert_centred_on_main(state, "settings")
        self.assertEqual(state["settings"]["focus"], "confirm")
        # Tab: the close button last, then round to the first control.
        h.press_keys(self.x.display, "Tab")
        self.wait(
            process, lambda s: s["settings"]["focus"] == "close", "Tab to the close button", 5
        )
        h.press_keys(self.x.display, "Tab")
        self.wait(
            process,
            lambda s: s["settings"]["focus"] == "downspeedlimit",
            "Tab round to the first",
            5,
        )
        h.press_keys(self.x.display, "Escape")
        self.wait(
            process, lambda s: s["settings"]["windows"] == 0, "the settings closed by Escape", 10
        )
        self.assertNotIn("Setting saved", h.read_logs(self.player.program))

        # Enter in an edit confirms: the typed limit is saved.
        state = self.open_settings(process)
        h.press_keys(self.x.display, "Tab", "shift+Tab")  # the ring shows once the keyboard is used
        time.sleep(0.3)
        os.makedirs(ARTIFACTS, exist_ok=True)
        h.screenshot(
            self.x.display,
            os.path.join(ARTIFACTS, "settings-over-main.png"),
            state["window"]["rect"],
        )
        speed = state["settings"]["controls"]["downspeed"]
        if not state["settings"]["controls"]["downspeedlimit"]["selected"]:
            h.click_rect(self.x.display, state["settings"]["controls"]["downspeedlimit"]["rect"])
        h.click_rect(self.x.display, speed["rect"])
        h.press_keys(self.x.display, "ctrl+a")
        h.type_text(self.x.display, "321")
        h.press_keys(self.x.display, "Return")
        self.wait(
            process, lambda s: s["settings"]["windows"] == 0, "the settings confirmed by Enter", 10
        )
        h.wait_for(
            lambda: "Setting saved: download 321 KB/s" in h.read_logs(self.player.program),
            10,
            what="the saved limit in the log",
        )

        # The exit dialog during a download: Escape is "cancel", Enter its
        # default "keep downloading".
        self.click(process, "download")
        self.wait(process, lambda s: s["controls"]["pgress"]["value2"] > 0, "progress")
        for key, what in (("Escape", "cancelled"), ("Return", "confirmed")):
            self.player.act(process, "menu 2")
            state = self.wait(
                process,
                lambda s: s["exit"] and s["exit"]["visible"] and s["exit"]["rect"],
                "the exit dialog",
                15,
            )
            self.assert_centred_on_main(state, "exit")
            self.assertEqual(state["exit"]["focus"], "confirm")
            point_at(self.x.display, state["exit"]["controls"]["prompt"]["rect"])
            if key == "Escape":
                time.sleep(0.3)
                shot = os.path.join(ARTIFACTS, "exit-over-main.png")
                h.screenshot(self.x.display, shot, state["window"]["rect"])
                # The footer is opaque: left of "取消" only its own gradient,
                # none of the page's text beneath it.
                wx, wy = state["window"]["rect"][:2]
                bx, by, _, bh = state["exit"]["controls"]["bottombar"]["rect"]
                cancel_x = state["exit"]["controls"]["cancel"]["rect"][0]
                footer = h.device(bx - wx + 2, by - wy + 2, cancel_x - bx - 4, bh - 4)
                self.assertEqual(
                    row_colours(shot, footer), 1, "the exit dialog's footer shows what lies beneath"
                )
            h.press_keys(self.x.display, key)
            self.wait(process, lambda s: s["exit"] is None, "the exit dialog " + what, 10)
            self.assertIsNone(process.poll(), "the program goes on")
        # In the background: the window goes to the tray, the download goes on.
        state = self.wait(process, lambda s: not s["window"]["visible"], "the window in the tray")
        self.assertEqual(state["shown"], "downloading")


class LoginKeys(ExitTest):
    """The login window's player and helpers (LoginWindow's own tests are not
    run again here)."""

    files = LoginWindow.files
    open_login = LoginWindow.open_login
    click_in_login = LoginWindow.click_in_login
    sign_out = LoginWindow.sign_out
    signed_in_as = LoginWindow.signed_in_as
    assert_no_password_anywhere = LoginWindow.assert_no_password_anywhere

    def setUp(self):
        super().setUp()
        shutil.copy2(
            os.path.join(h.BIN, "libVantorSSO.so"),
            os.path.join(self.player.program, "libVantorSSO.so"),
        )
        self.services = h.SignInServices(self.work, SCENARIO, self.config_home)
        self.addCleanup(self.services.stop)

    def test_escape_closes_the_login_window_and_enter_signs_in(self):
        process, _ = self.start()
        login = self.open_login(process)
        state = self.player.state(process)
        self.assertEqual(state["login"]["title"], "登录 Ferrovane")
        self.assertTrue(state["login"]["transient"])
        self.assertEqual(state["login"]["focus"], "euin", "the keyboard starts in the account")
        main_x, main_y = centre(state["window"]["rect"])
        x, y = centre(state["login"]["rect"])
        self.assertLessEqual(max(abs(x - main_x), abs(y - main_y)), 2, "centred on the main window")
        point_at(self.x.display, login["controls"]["uin"]["rect"])
        h.press_keys(self.x.display, "Escape")
        self.wait(process, lambda s: s["login"] is None, "the login window closed by Escape")

        login = self.open_login(process)
        self.click_in_login(login, "euin")
        h.type_text(self.x.display, "alice")
        self.click_in_login(login, "safeedit")
        h.type_text(self.x.display, PASSWORD)
        self.wait(
            process,
            lambda s: s["login"]["controls"]["safeedit"]["length"] == len(PASSWORD),
            "the typed password",
        )
        h.press_keys(self.x.display, "Return")
        self.wait(process, lambda s: s["login"] is None, "the login sent by Enter")
        self.signed_in_as(process, "Alice(10001)")
        self.assert_no_password_anywhere(PASSWORD)

    def test_enter_on_the_quick_login_list_signs_in_with_the_chosen_account(self):
        other = h.OtherSignedInProgram(HOLDER, self.player.env, "alice", PASSWORD)
        self.addCleanup(other.stop)
        process, _ = self.start()
        self.signed_in_as(process, "Alice(10001)")
        self.sign_out(process)
        login = self.open_login(process)
        self.assertEqual(
            self.player.state(process)["login"]["focus"],
            "logon",
            "without the account edit the keyboard starts on the login button",
        )
        self.click_in_login(login, "pvalist")  # a click chooses the row, nothing more
        time.sleep(0.3)
        self.assertIsNotNone(
            self.player.state(process)["login"], "a click on a row does not sign in"
        )
        point_at(self.x.display, login["controls"]["hint"]["rect"])
        for _ in range(4):  # Tab round to the list: its row has the keyboard
            if self.player.state(process)["login"]["focus"] == "pvalist":
                break
            h.press_keys(self.x.display, "Tab")
        self.assertEqual(self.player.state(process)["login"]["focus"], "pvalist")
        h.press_keys(self.x.display, "Return")
        self.wait(process, lambda s: s["login"] is None, "the login sent by Enter on the row")
        self.signed_in_as(process, "Alice(10001)")


class MainWindowKeys(KeyboardTest):
    def test_tab_reaches_every_button_in_order_then_the_page_and_back(self):
        process, _ = self.start()
        self.wait(process, lambda s: s["page"]["title"] == "Ferrovane 资讯", "the publisher's page")
        state = self.focus_main_window(process)
        seen = [state["window"]["focus"]] if state["window"]["focus"] else []
        for _ in range(40):
            h.press_keys(self.x.display, "Tab")
            focus = self.player.state(process)["window"]["focus"]
            if not seen or seen[-1] != focus:
                seen.append(focus)
            if seen.count("download") == 2:
                break
        self.assertEqual(seen[: len(MAIN_TAB_ORDER)], MAIN_TAB_ORDER, "Tab order %s" % seen)
        self.assertIn("page", seen, "Tab goes into the page")
        self.assertEqual(
            seen.count("download"), 2, "Tab leaves the page for the buttons: %s" % seen
        )

        # Shift+Tab walks back.
        h.press_keys(self.x.display, "Tab", "Tab")
        state = self.wait(process, lambda s: s["window"]["focus"] == "setting", "the focus on ⚙", 5)
        h.press_keys(self.x.display, "shift+Tab")
        self.wait(process, lambda s: s["window"]["focus"] == "chgdir", "Shift+Tab back", 5)
        time.sleep(0.3)
        os.makedirs(ARTIFACTS, exist_ok=True)
        h.screenshot(
            self.x.display, os.path.join(ARTIFACTS, "focus-visible.png"), state["window"]["rect"]
        )

        # Shift+Tab goes all the way round too: through the page and back
        # to the action button.
        seen = ["chgdir"]
        for _ in range(40):
            h.press_keys(self.x.display, "shift+Tab")
            focus = self.player.state(process)["window"]["focus"]
            if seen[-1] != focus:
                seen.append(focus)
            if seen.count("download") == 2:
                break
        self.assertEqual(seen.count("download"), 2, "Shift+Tab round: %s" % seen)
        self.assertIn("page", seen, "Shift+Tab goes through the page")
        self.assertEqual(seen[-2:], ["chgdir", "download"], seen)

        # Enter presses the focused button: the download starts, and the
        # keyboard goes on to the button that took its place.
        h.press_keys(self.x.display, "Return")
        self.wait(
            process,
            lambda s: s["controls"]["pgress"]["value2"] > 0,
            "the download started by Enter",
        )
        self.wait(process, lambda s: s["window"]["focus"] == "pause", "the focus on 暂停", 5)


class LongFolder(DesktopTest):
    def test_a_long_folder_is_shortened_in_the_middle_and_never_widens_the_window(self):
        long_folder = os.path.join(self.player.downloads, *(["很长的下载目录名称-" + "x" * 40] * 4))
        process, state = self.start("--dir", long_folder)
        state = self.wait(
            process,
            lambda s: s["controls"]["dir"]["text"] == long_folder + "/",
            "the long folder shown",
        )
        self.assertEqual(state["window"]["rect"][2:], [860, 560])
        self.assertEqual(state["controls"]["dir"]["rect"][2], 516)
        self.assertTrue(state["controls"]["dir"]["ellipsized"])
        # What the player reads: both ends of the folder, the middle left out.
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(0.3)
        h.screenshot(
            self.x.display, os.path.join(ARTIFACTS, "long-folder.png"), state["window"]["rect"]
        )
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)


# pyatspi is Debian's (python3-pyatspi): the reader runs under Debian's Python,
# whichever Python runs the tests.
SYSTEM_PYTHON = "/usr/bin/python3"
READ_NAMES = r"""
import json, sys
import pyatspi
desktop = pyatspi.Registry.getDesktop(0)
found = {}
for app in desktop:
    if app is None or app.name != "ferrovane":
        continue
    def walk(node, depth=0):
        if node is None or depth > 30:
            return
        role = node.getRoleName()
        if role in ("push button", "progress bar", "toggle button", "radio button"):
            states = node.getState()
            if states.contains(pyatspi.STATE_SHOWING):
                found.setdefault(role, []).append(node.name)
        for child in node:
            walk(child, depth + 1)
    for window in app:
        if window.name == "Ferrovane":
            walk(window)
print(json.dumps(found, ensure_ascii=False))
"""

# The progress bar's value (AT-SPI's Value interface) and what is read with it.
READ_PROGRESS = r"""
import json
import pyatspi
desktop = pyatspi.Registry.getDesktop(0)
bars = []
for app in desktop:
    if app is None or app.name != "ferrovane":
        continue
    def walk(node, depth=0):
        if node is None or depth > 30:
            return
        if node.getRoleName() == "progress bar" and node.getState().contains(pyatspi.STATE_SHOWING):
            value = node.queryValue()
            bars.append({"name": node.name, "description": node.description,
                         "value": value.currentValue, "max": value.maximumValue})
        for child in node:
            walk(child, depth + 1)
    for window in app:
        if window.name == "Ferrovane":
            walk(window)
print(json.dumps(bars, ensure_ascii=False))
"""


class ScreenReader(DesktopTest):
    def test_the_main_windows_buttons_have_names_a_screen_reader_reads(self):
        # The accessibility bus starts on it when the program asks for it.
        bus = PrivateBus(env=dict(os.environ, DISPLAY=self.x.display))
        self.addCleanup(bus.stop)
        for name in ("NO_AT_BRIDGE", "GTK_A11Y"):
            self.player.env.pop(name, None)
        self.player.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        process, _ = self.start()
        reader_env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address, DISPLAY=self.x.display)
        last = {}

        def read():
            out = subprocess.run(
                [SYSTEM_PYTHON, "-c", READ_NAMES],
                env=reader_env,
                capture_output=True,
                text=True,
                timeout=30,
            )
            last["out"] = out.stdout + out.stderr
            if out.returncode != 0:
                return None
            found = json.loads(out.stdout or "{}")
            return found if MAIN_BUTTON_NAMES <= set(found.get("push button", [])) else None

        try:
            found = h.wait_for(read, 60, interval=1, what="the buttons' names over AT-SPI")
        except TimeoutError:
            self.fail("names read over AT-SPI: %s" % last.get("out"))
        self.assertNotIn("", found["push button"], "every shown button has a name")
        self.assertNotIn("⚙", found["push button"])

        # During a download the bar says how far it is: its value, and
        # "已下载 N%" read with it, the percent the bar shows.
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle": 512 * 1024}}})
        self.click(process, "download")

        def read_bar():
            out = subprocess.run(
                [SYSTEM_PYTHON, "-c", READ_PROGRESS],
                env=reader_env,
                capture_output=True,
                text=True,
                timeout=30,
            )
            last["out"] = out.stdout + out.stderr
            bars = json.loads(out.stdout or "[]") if out.returncode == 0 else []
            return bars[0] if bars and bars[0]["value"] > 0 else None

        try:
            bar = h.wait_for(read_bar, 60, interval=1, what="the bar's value over AT-SPI")
        except TimeoutError:
            self.fail("the progress bar over AT-SPI: %s" % last.get("out"))
        self.assertEqual(bar["name"], "下载进度")
        self.assertEqual(bar["max"], 1.0)
        percent = re.match(r"已下载 (\d+)%", bar["description"])
        self.assertTrue(percent, bar)
        self.assertLessEqual(abs(int(percent.group(1)) - bar["value"] * 100), 1, bar)
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)


if __name__ == "__main__":
    import unittest

    unittest.main()
