"""The window in one language per run, under Xvfb: the skin's texts, the
program's own, its boxes and GTK's own dialog (the folder chooser) all in
Chinese under C.UTF-8 and all in English under en_US.UTF-8 (neither locale
need be generated here). A wrong password is said in the run's words, never
in the sign-in component's. The screenshots of docs/TRANSLATION.md and
docs/DESKTOP.md come from here (FERROVANE_ARTIFACTS/i18n-*.png).

Run by ctest with FERROVANE_BIN and FERROVANE_ARTIFACTS.
"""

import os
import re
import shutil
import time
import unittest

import desktop_harness as h
from test_desktop import ARTIFACTS
from test_exit_login import PASSWORD, SCENARIO, ExitTest, LoginWindow

CJK = re.compile("[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")
# _O: GTK's mnemonics; "unlimited" and "else" are words of the schedule's
# syntax (the settings window's example), the same in every language.
NAMES = ("FERROVANE", "Ferrovane", "KB", "HTTP", "SOCKS5", "MD5", "_[A-Z]", "unlimited", "else")


class WindowLanguage(ExitTest):
    """A download under way, the sign-in component and the stand-in's
    sign-in services, as LoginWindow has them (its steps borrowed, not its cases)."""

    files = LoginWindow.files
    open_login = LoginWindow.open_login
    click_in_login = LoginWindow.click_in_login
    type_login = LoginWindow.type_login
    lang = None
    tag = None
    texts = {}  # what the catalogue makes of a few texts: control -> text

    def setUp(self):
        super().setUp()
        shutil.copy2(
            os.path.join(h.BIN, "libVantorSSO.so"),
            os.path.join(self.player.program, "libVantorSSO.so"),
        )
        self.services = h.SignInServices(self.work, SCENARIO, self.config_home)
        self.addCleanup(self.services.stop)
        self.player.env["LANG"] = self.lang

    def picture(self, name, rect):
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(0.3)  # after the frame is drawn
        h.screenshot(
            self.x.display, os.path.join(ARTIFACTS, "i18n-%s-%s.png" % (name, self.tag)), rect
        )

    def assert_one_language(self, texts, where):
        for text in texts:
            if not text:
                continue
            if self.tag == "en":
                self.assertIsNone(
                    CJK.search(text), "Chinese in an English run (%s): %r" % (where, text)
                )
                continue
            # Names and units stand in every language; so do paths and numbers.
            words = re.sub(r"\S*/\S*|\d[\d.]*\w*|\b(%s)\b" % "|".join(NAMES), " ", text)
            self.assertIsNone(
                re.search(r"[A-Za-z]{2,}", words),
                "not Chinese in a Chinese run (%s): %r" % (where, text),
            )

    def control_texts(self, controls):
        return [c.get("text") for c in controls.values() if c.get("visible")] + [
            c.get("tooltip") for c in controls.values() if c.get("visible")
        ]

    def test_every_window_and_box_speaks_the_runs_language(self):
        process, state = self.start()
        for name, text in self.texts.items():
            self.assertEqual(state["controls"][name]["text"], text, name)
        self.assert_one_language(self.control_texts(state["controls"]), "main window")
        self.picture("main", state["window"]["rect"])

        # Settings: the skin's texts and the combo's items.
        self.click(process, "setting")
        state = self.wait(
            process,
            lambda s: s["settings"].get("visible") and s["settings"]["controls"]["confirm"]["rect"],
            "the settings window",
            15,
        )
        self.assert_one_language(self.control_texts(state["settings"]["controls"]), "settings")
        self.picture("settings", state["settings"]["rect"])
        h.click_rect(self.x.display, state["settings"]["controls"]["cancel"]["rect"])
        self.wait(process, lambda s: not s["settings"].get("visible"), "the settings window closed")

        # GTK's folder chooser: GTK's own labels, translated by GTK.
        self.click(process, "chgdir")
        chooser = self.wait(
            process,
            lambda s: any(d["kind"] == "folderchooser" for d in s["dialogs"]),
            "the folder chooser",
        )["dialogs"]
        chooser = next(d for d in chooser if d["kind"] == "folderchooser")
        self.assert_one_language(
            [chooser["caption"], *chooser["labels"].values()], "folder chooser"
        )
        self.assertNotIn(
            "Select", chooser["labels"].get("accept", "")
        ) if self.tag == "zh" else None
        self.picture("chooser", chooser["rect"])
        h.press_keys(self.x.display, "Escape")
        self.wait(process, lambda s: not s["dialogs"], "the chooser closed")

        # The login window, then a wrong password: the kind of failure in
        # the run's words, the component's "wrong password" nowhere.
        login = self.open_login(process)
        self.assert_one_language(self.control_texts(login["controls"]), "login window")
        self.picture("login", login["rect"])
        self.click_in_login(login, "close")
        self.wait(process, lambda s: s["login"] is None, "the login window closed")
        self.type_login(process, "alice", "not-" + PASSWORD, automatic=False)
        box = self.wait(process, lambda s: s["dialogs"], "the failure box")["dialogs"][0]
        self.assertNotIn("wrong password", box["text"])
        self.assertIn(self.wrong_password, box["text"])
        self.assert_one_language(
            [box["caption"], box["text"], *box["labels"].values()], "failure box"
        )
        self.picture("failure", box["rect"])
        h.click_rect(self.x.display, box["buttons"]["ok"])
        self.wait(process, lambda s: not s["dialogs"], "the box closed")

        # A tray quit during the download: the tray menu and the exit dialog.
        self.click(process, "download")
        self.wait(process, lambda s: s["controls"]["pgress"]["value2"] > 0, "progress")
        state = self.open_tray_menu(process)
        self.assert_one_language([item["text"] for item in state["menu"]], "tray menu")
        h.click_rect(self.x.display, state["menu"][-1]["rect"])
        dialog = self.exit_dialog(process)
        self.assert_one_language(self.control_texts(dialog["controls"]), "exit dialog")
        self.picture("exit", dialog["rect"])
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)


class Chinese(WindowLanguage):
    lang = "C.UTF-8"
    tag = "zh"
    texts = {"download": "开始下载", "chgdir": "更改目录", "login": "登录"}
    wrong_password = "账号或密码错误"


class English(WindowLanguage):
    lang = "en_US.UTF-8"
    tag = "en"
    texts = {"download": "Start download", "chgdir": "Change folder", "login": "Sign in"}
    wrong_password = "wrong account or password"


if __name__ == "__main__":
    unittest.main()
