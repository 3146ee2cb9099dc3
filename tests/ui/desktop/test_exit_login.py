"""Leaving and signing in, as a player meets them: the exit dialog that a
tray quit opens during a download, and the login window against the
stand-in's sign-in services, with the real program under Xvfb, the real
engine against the local file server and the real sign-in component. Clicks
and keys are real X events at the place the program shows its control.

Run by ctest with FERROVANE_BIN, FERROVANE_ARTIFACTS and SSO_SESSION_HOLDER
(the helper that plays another signed-in program).
"""

import os
import re
import shutil
import socket
import threading
import time
import unittest

import desktop_harness as h
from test_desktop import ARTIFACTS, DesktopTest

BIG = [("game.pak1", 24 * h.MiB), ("readme.txt", 1000)]
# Over all the connections the engine opens: the download lasts while the
# dialogs are used, also on a busy machine where they take a minute.
THROTTLE = 200000
AUTOSTART_NAME = "FerrovaneTest"


class ExitTest(DesktopTest):
    """A player with a configuration home of their own, the program's debug
    lines in a file and a slow file server."""

    files = BIG

    def setUp(self):
        super().setUp()
        self.config_home = os.path.join(self.work, "config")
        self.player.env["XDG_CONFIG_HOME"] = self.config_home
        self.player.env["XDG_DATA_HOME"] = os.path.join(self.work, "data")
        self.player.env["GLOG_logbufsecs"] = "0"  # log lines reach the file at once
        self.stderr_path = os.path.join(self.work, "stderr.txt")
        h.reconfigure(self.player, regedit_path=AUTOSTART_NAME)
        h.server_control(
            self.player.server, {"rules": {"/game.pak1": {"throttle_total": THROTTLE}}}
        )

    def start(self):
        process = h.start_logged(self.player, self.stderr_path, "--verbose")
        state = self.wait(
            process,
            lambda s: s.get("window", {}).get("visible")
            and s["tray"]["embedded"]
            and s["tray"]["rect"]
            and s["controls"]["download"]["rect"],
            "the window and the tray",
        )
        return process, state

    def debug_lines(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def autostart_entry(self):
        return os.path.join(self.config_home, "autostart", AUTOSTART_NAME + ".desktop")

    def start_downloading(self):
        process, state = self.start()
        self.click(process, "download", state)
        self.wait(process, lambda s: s["controls"]["pgress"]["value2"] > 0, "progress")
        return process

    def tray_quit(self, process):
        """Right click on the tray icon, then "退出"."""
        state = self.open_tray_menu(process)
        h.click_rect(self.x.display, h.menu_item(state, "退出")["rect"])

    def exit_dialog(self, process):
        state = self.wait(
            process,
            lambda s: s["exit"]
            and s["exit"]["visible"]
            and s["exit"]["controls"]["confirm"]["rect"],
            "the exit dialog",
            10,
        )
        return state["exit"]

    def click_in_dialog(self, dialog, name):
        control = dialog["controls"][name]
        self.assertTrue(control["visible"] and control["rect"], "%s is not on screen" % name)
        h.click_rect(self.x.display, control["rect"])

    def type_speed(self, dialog, text):
        self.click_in_dialog(dialog, "downspeed")
        h.press_keys(self.x.display, "ctrl+a", "BackSpace")
        h.type_text(self.x.display, text)

    def saved_progress(self):
        reg = h.samplegame.dump(h.BIN, self.player.program)["reg.db"]
        return next(t for t in reg["tasks"] if t["file_name"] == "game.pak1")["download_size"]


class ExitDialog(ExitTest):
    def test_a_tray_quit_asks_cancel_sends_nothing_and_quit_now_ends_with_everything_saved(self):
        process = self.start_downloading()
        self.tray_quit(process)
        dialog = self.exit_dialog(process)
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(0.3)  # the picture after the frame is drawn
        h.screenshot(self.x.display, os.path.join(ARTIFACTS, "exit.png"), dialog["rect"])
        self.assertEqual(dialog["controls"]["downspeed"]["text"], "100")
        self.assertFalse(dialog["controls"]["quitdirect"]["selected"])
        self.assertFalse(dialog["controls"]["autoboot"]["selected"])

        # A second quit only brings the open dialog forward.
        self.tray_quit(process)
        time.sleep(0.5)
        state = self.player.state(process)
        self.assertTrue(state["exit"]["visible"])
        self.assertEqual(sum(1 for d in state["dialogs"]), 0, "no second box")

        # Cancel: the dialog goes, nothing is sent, the download goes on.
        self.click_in_dialog(state["exit"], "autoboot")
        self.click_in_dialog(state["exit"], "cancel")
        state = self.wait(process, lambda s: s["exit"] is None, "the dialog gone")
        self.assertIsNone(process.poll())
        self.assertTrue(h.visible(state, "pause"), "still downloading")
        time.sleep(0.5)  # what a cancel would have sent has arrived by now
        lines = self.debug_lines()
        for sent in ("SetAutoBoot", "UnSetAutoBoot", "Set Exit backend speeds"):
            self.assertNotIn(sent, lines)
        self.assertFalse(os.path.exists(self.autostart_entry()))

        # Quit now: speeds 0 and 0, then the end, with the progress saved.
        self.tray_quit(process)
        dialog = self.exit_dialog(process)
        self.assertFalse(
            dialog["controls"]["autoboot"]["selected"], "a new dialog, as the skin sets it"
        )
        self.click_in_dialog(dialog, "quitdirect")
        self.wait(
            process, lambda s: s["exit"]["controls"]["quitdirect"]["selected"], "quit now chosen"
        )
        self.click_in_dialog(dialog, "confirm")
        self.assertEqual(self.wait_exit(process), 0)
        lines = self.debug_lines()
        self.assertIn("Set Exit backend speeds.(0 + 0)", lines)
        self.assertIn("Exit app directlu.", lines)
        self.assertIn("UnSetAutoBoot", lines)
        self.assertFalse(os.path.exists(self.autostart_entry()))
        self.assertGreater(self.saved_progress(), 0, "the progress was saved")

    def test_keep_downloading_in_the_background_at_the_chosen_speed_with_autostart(self):
        process = self.start_downloading()
        self.tray_quit(process)
        dialog = self.exit_dialog(process)
        self.type_speed(dialog, "64")
        self.click_in_dialog(dialog, "autoboot")
        self.wait(
            process,
            lambda s: s["exit"]["controls"]["downspeed"]["text"] == "64"
            and s["exit"]["controls"]["autoboot"]["selected"],
            "64 KB/s and autostart chosen",
        )
        self.click_in_dialog(dialog, "confirm")

        state = self.wait(
            process,
            lambda s: s["exit"] is None and not s["window"]["visible"],
            "the window in the tray",
        )
        self.assertTrue(state["tray"]["embedded"], "the tray icon stays")
        self.assertFalse(state["page"]["visible"])
        h.wait_for(lambda: os.path.exists(self.autostart_entry()), 10, what="the autostart entry")
        with open(self.autostart_entry()) as f:
            entry = f.read()
        self.assertIn(os.path.join(self.player.program, "ferrovane"), entry)

        # The limit reaches the engine, and the engine keeps to it.
        h.wait_for(
            lambda: "[CDownloadController::OnDownloadSetSpeed] 64"
            in h.read_logs(self.player.program),
            10,
            what="the limit at the download controller",
        )
        self.assertIn("Set Exit backend speeds.(64 + 20)", self.debug_lines())
        speed = re.compile(r"^(\d+)KB/S$")

        def limited(s):
            match = speed.match(s["controls"]["speeddetail"]["text"])
            return match and 0 < int(match.group(1)) <= 96

        first = self.wait(process, limited, "the shown speed at the limit", 20)["controls"][
            "pgress"
        ]["value2"]
        time.sleep(2)
        later = self.player.state(process)
        self.assertTrue(
            limited(later) or later["controls"]["speeddetail"]["text"] == "0KB/S",
            later["controls"]["speeddetail"],
        )
        self.assertGreater(later["controls"]["pgress"]["value2"], first, "still downloading")
        self.assertIsNone(process.poll())

        # Later, quit now without autostart (confirmed with a double click:
        # the second finds the choice made): the entry goes.
        self.tray_quit(process)
        dialog = self.exit_dialog(process)
        self.click_in_dialog(dialog, "quitdirect")
        self.wait(
            process, lambda s: s["exit"]["controls"]["quitdirect"]["selected"], "quit now chosen"
        )
        h.double_click_rect(self.x.display, dialog["controls"]["confirm"]["rect"])
        self.assertEqual(self.wait_exit(process), 0)
        self.assertEqual(self.debug_lines().count("Exit app directlu."), 1)
        self.assertFalse(os.path.exists(self.autostart_entry()))
        self.assertGreater(self.saved_progress(), 0)


class ExitWhenComplete(ExitTest):
    files = [("game.pak1", 200000), ("readme.txt", 1000)]

    def test_a_tray_quit_after_the_end_exits_without_a_dialog(self):
        process = self.start_downloading()
        self.wait(process, lambda s: h.visible(s, "setup"), "the complete layout", 60)
        self.tray_quit(process)
        self.assertEqual(self.wait_exit(process), 0)
        self.assertIn("all task completed, Exit app directly.", self.debug_lines())
        self.assertNotIn("Set Exit backend speeds", self.debug_lines())


PASSWORD = "alice-pw-q8v3"
SCENARIO = {
    "accounts": [
        {
            "account": "alice",
            "uin": "10001",
            "password": PASSWORD,
            "nick": "Alice",
            "flags": "00000000000040008004000000000000002000",
        }
    ]
}
HOLDER = os.environ.get("SSO_SESSION_HOLDER", os.path.join(h.BIN, "sso_session_holder"))


class SlowFlagServer:
    """An account-flag server on 127.0.0.1 that takes the request and then
    sends an announced 1024-byte reply one byte a second, so the exchange
    never ends by itself; `asked` is set once a request has arrived."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.asked = threading.Event()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            with connection:
                try:
                    connection.settimeout(5)
                    if connection.recv(4096):
                        self.asked.set()
                    connection.sendall(b"\x00\x00\x04\x00")
                    while not self.stopping.wait(1):
                        connection.sendall(b"\x42")
                except OSError:
                    pass

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)
        self.listener.close()


class LoginWindow(ExitTest):
    """The sign-in component beside the program, the stand-in's sign-in
    services, and the player's own account store."""

    files = [("game.pak1", 4 * h.MiB), ("readme.txt", 1000)]

    def setUp(self):
        super().setUp()
        shutil.copy2(
            os.path.join(h.BIN, "libVantorSSO.so"),
            os.path.join(self.player.program, "libVantorSSO.so"),
        )
        self.services = h.SignInServices(self.work, SCENARIO, self.config_home)
        self.addCleanup(self.services.stop)

    def open_login(self, process):
        self.click(process, "login")
        state = self.wait(
            process,
            lambda s: s["login"]
            and s["login"]["visible"]
            and s["login"]["controls"]["logon"]["rect"],
            "the login window",
            15,
        )
        return state["login"]

    def click_in_login(self, login, name):
        control = login["controls"][name]
        self.assertTrue(control["visible"] and control["rect"], "%s is not on screen" % name)
        h.click_rect(self.x.display, control["rect"])

    def sign_out(self, process):
        self.click(process, "logout")
        self.wait(
            process,
            lambda s: h.visible(s, "login") and s["controls"]["login"]["rect"],
            "signed out",
        )

    def signed_in_as(self, process, text):
        return self.wait(
            process,
            lambda s: h.visible(s, "user")
            and s["controls"]["user"]["text"] == text
            and h.visible(s, "logout")
            and not h.visible(s, "login"),
            "signed in as " + text,
            30,
        )

    def type_login(self, process, account, password, automatic):
        login = self.open_login(process)
        self.assertIsNone(
            login["controls"]["pvalist"]["rect"], "no quick login without another program"
        )
        self.assertFalse(login["controls"]["safeedit"]["prefilled"])
        self.click_in_login(login, "euin")
        h.type_text(self.x.display, account)
        self.click_in_login(login, "safeedit")
        h.type_text(self.x.display, password)
        if automatic:
            self.click_in_login(login, "autologin")  # ticks "remember" too
        login = self.wait(
            process,
            lambda s: s["login"]["controls"]["euin"]["text"] == account
            and s["login"]["controls"]["safeedit"]["length"] == len(password)
            and s["login"]["controls"]["rempwd"]["selected"] == automatic
            and s["login"]["controls"]["autologin"]["selected"] == automatic,
            "the typed login",
        )["login"]
        self.click_in_login(login, "logon")
        self.wait(process, lambda s: s["login"] is None, "the login window closed")

    def assert_no_password_anywhere(self, password):
        self.assertNotIn(password, h.read_logs(self.player.program))
        self.assertNotIn(password, self.debug_lines())
        store = os.path.join(self.player.env["XDG_DATA_HOME"], "ferrovane", "sso", "accounts")
        if os.path.exists(store):
            with open(store) as f:
                self.assertNotIn(password, f.read())

    def test_typed_login_remembered_signs_in_by_itself_at_the_next_start(self):
        process, _ = self.start()
        self.type_login(process, "alice", PASSWORD, automatic=True)
        self.signed_in_as(process, "Alice(10001)")
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)

        second, _ = self.start()
        self.signed_in_as(second, "Alice(10001)")
        logins = [(l["account"], l["kind"], l["result"]) for l in self.services.stats()["logins"]]
        self.assertEqual(logins, [("alice", "password", 0), ("alice", "saved", 0)])

        # Signed out, the remembered account fills the login window; the
        # first key typed over the mask replaces it; closing sends nothing.
        self.sign_out(second)
        login = self.open_login(second)
        self.assertEqual(login["controls"]["euin"]["text"], "alice")
        self.assertTrue(login["controls"]["safeedit"]["prefilled"])
        self.click_in_login(login, "safeedit")
        h.type_text(self.x.display, "x")
        self.wait(
            second,
            lambda s: s["login"]["controls"]["safeedit"]["length"] == 1
            and not s["login"]["controls"]["safeedit"]["prefilled"],
            "the mask replaced",
        )
        self.click_in_login(login, "close")
        self.wait(second, lambda s: s["login"] is None, "the login window closed")
        login = self.open_login(second)
        self.assertTrue(login["controls"]["safeedit"]["prefilled"])
        self.assertTrue(
            login["controls"]["rempwd"]["selected"] and login["controls"]["autologin"]["selected"]
        )
        self.click_in_login(login, "rempwd")  # unticking remember unticks "by itself"
        login = self.wait(
            second,
            lambda s: not s["login"]["controls"]["autologin"]["selected"],
            "auto-login unticked with remember",
        )["login"]
        # Nothing typed: the remembered sign-in, without a password.
        self.click_in_login(login, "logon")
        self.wait(second, lambda s: s["login"] is None, "the login window closed")
        self.signed_in_as(second, "Alice(10001)")
        logins = [(l["account"], l["kind"], l["result"]) for l in self.services.stats()["logins"]]
        self.assertEqual(logins[2:], [("alice", "saved", 0)])
        second.terminate()
        self.assertEqual(self.wait_exit(second), 0)
        self.assert_no_password_anywhere(PASSWORD)

    def test_a_wrong_password_shows_the_kind_of_failure(self):
        wrong = "not-" + PASSWORD
        process, _ = self.start()
        self.type_login(process, "alice", wrong, automatic=False)
        box = self.dialog(process, "登录")
        self.assertIn("登录失败", box["text"])
        self.assertIn("1", box["text"])
        # The kind in the player's language; the component's own words only in the debug lines.
        self.assertIn("账号或密码错误", box["text"])
        self.assertNotIn("wrong password", box["text"])
        state = self.player.state(process)
        self.assertTrue(
            h.visible(state, "login") and not h.visible(state, "user"), "still signed out"
        )
        h.click_rect(self.x.display, box["buttons"]["ok"])
        self.wait(process, lambda s: not s["dialogs"], "the box closed")
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)
        self.assert_no_password_anywhere(wrong)

    def test_the_login_window_opened_and_closed_while_a_sign_in_runs(self):
        self.services.stop()
        slow = dict(SCENARIO, login_delay_ms=3000)
        self.services = h.SignInServices(os.path.join(self.work, "slow"), slow, self.config_home)
        self.addCleanup(self.services.stop)
        process, _ = self.start()
        self.type_login(process, "alice", PASSWORD, automatic=False)
        # The sign-in is still on its way: the window comes again and is closed.
        login = self.open_login(process)
        self.assertFalse(
            h.visible(self.player.state(process), "user"), "the sign-in is still running"
        )
        self.click_in_login(login, "close")
        self.wait(process, lambda s: s["login"] is None, "the login window closed")
        self.signed_in_as(process, "Alice(10001)")
        logins = [(l["account"], l["kind"], l["result"]) for l in self.services.stats()["logins"]]
        self.assertEqual(logins, [("alice", "password", 0)], "closing the window sent nothing")
        state = self.player.state(process)
        self.assertEqual(state["dialogs"], [], "no box for a sign-in that succeeded")
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)

    def test_sigterm_during_a_stalled_flag_exchange_ends_the_window_within_two_seconds(self):
        flags = SlowFlagServer()
        self.addCleanup(flags.stop)
        conf = os.path.join(self.config_home, "ferrovane", "sso.conf")
        with open(conf) as f:
            settings = re.sub(r"FlagServerPort=\d+", "FlagServerPort=%d" % flags.port, f.read())
        with open(conf, "w") as f:
            f.write(settings)
        process, _ = self.start()
        self.type_login(process, "alice", PASSWORD, automatic=False)
        self.assertTrue(flags.asked.wait(15), "the account-flag server was asked")
        time.sleep(0.3)  # inside the exchange's wait
        process.terminate()
        signalled = time.monotonic()
        self.assertEqual(self.wait_exit(process), 0)
        self.assertLess(time.monotonic() - signalled, 2.0)

    def test_quick_login_with_the_session_of_another_program(self):
        other = h.OtherSignedInProgram(HOLDER, self.player.env, "alice", PASSWORD)
        self.addCleanup(other.stop)
        self.assertEqual(other.first_line, "signed-in 0")
        process, _ = self.start()
        # At start the program signs in with the other program's session.
        self.signed_in_as(process, "Alice(10001)")
        self.sign_out(process)

        login = self.open_login(process)
        self.assertEqual(login["controls"]["pvalist"]["rows"], ["10001"])
        self.assertEqual(login["controls"]["pvalist"]["selected"], 0)
        self.assertFalse(
            login["controls"]["euin"]["visible"] or login["controls"]["safeedit"]["visible"]
        )
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(0.3)
        h.screenshot(self.x.display, os.path.join(ARTIFACTS, "login-quick.png"), login["rect"])
        self.click_in_login(login, "logon")
        self.signed_in_as(process, "Alice(10001)")
        quick = [l for l in self.services.stats()["logins"] if l["kind"] == "quick"]
        self.assertEqual(len(quick), 2, self.services.stats())

        # Switching to a typed account shows the fields instead of the list.
        self.sign_out(process)
        login = self.open_login(process)
        self.click_in_login(login, "selacc")
        login = self.wait(
            process,
            lambda s: s["login"]["controls"]["euin"]["visible"]
            and s["login"]["controls"]["safeedit"]["visible"]
            and not s["login"]["controls"]["pvalist"]["visible"],
            "the typed fields",
        )["login"]
        time.sleep(0.3)
        h.screenshot(self.x.display, os.path.join(ARTIFACTS, "login-typed.png"), login["rect"])
        self.click_in_login(login, "close")
        self.wait(process, lambda s: s["login"] is None, "the login window closed")
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)


if __name__ == "__main__":
    unittest.main()
