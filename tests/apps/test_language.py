"""One language per run: ferrovane-cli end to end under a Chinese locale, the
C.UTF-8 locale and an English one (none of them need be generated on the
machine), every line it writes in one language.

A line in a Chinese run holds no Latin word and a line in an English run no
Chinese character, once file names, paths, addresses, numbers with their
units, options and the names of things (the program, keys, variables, signals)
are taken out.
"""

import os
import re
import subprocess
import unittest

from test_cli import CliTest, MiB

CJK = re.compile("[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]")
# Names, not words of a language: shown as they stand in every language.
NAMES = {
    "Ferrovane",
    "FERROVANE",
    "ferrovane",
    "ferrovane-cli",
    "ferrovane-confpack",
    "KB",
    "MD5",
    "IP",
    "HTTP",
    "HTTPS",
    "SOCKS5",
    "LoginUrl",
    "Library",
    "XDG_RUNTIME_DIR",
    "XDG_CACHE_HOME",
    "DISPLAY",
    "SIGTERM",
    "SIGHUP",
    "Ctrl-C",
    "Y/n",
    "y/N",
    "uid",
    "setup",
    "verify",
    "move",
    "login",
    "logout",
    "accounts",
    "off",
    "unlimited",
    "else",
    "allow",
    "pause",
    "on",
    "xdg-open",
    "xdg-utils",
    "libVantorSSO.so",
}
OUTSIDE_WORDS = [
    re.compile(r"\b[a-z][a-z0-9+.-]*://\S+"),  # addresses
    re.compile(r"[~\w.<>-]*/[\w./<>*~-]*"),  # paths, sizes like 1M/3M
    re.compile(r"\b[\w-]+\.[A-Za-z]\w*\b"),  # file names: game.pak1, sso.conf
    re.compile(r"--[a-z][\w-]*"),  # options
    re.compile(r"\\x[0-9A-F]{2}"),  # escaped control characters
    re.compile(r"\b\d[\d.,:]*[A-Za-z]*\b"),  # numbers and their units: 400KB, 1.0G, 5s
]
LATIN_WORD = re.compile(r"[A-Za-z]{2,}")


def foreign_words(line, chinese):
    """The words of the other language in `line` (empty when it is one language)."""
    if not chinese:
        return CJK.findall(line)
    text = line
    for name in sorted(NAMES, key=len, reverse=True):
        text = re.sub(r"(?<![A-Za-z0-9_-])%s(?![A-Za-z0-9_-])" % re.escape(name), " ", text)
    for pattern in OUTSIDE_WORDS:
        text = pattern.sub(" ", text)
    return LATIN_WORD.findall(text)


class OneLanguage:
    """A whole player's session of ferrovane-cli in `lang`."""

    files = [("game.pak1", 1 * MiB), ("game.pak2", 512 * 1024), ("readme.txt", 1000)]
    lang = None
    chinese = True
    expected = ()  # texts that show the catalogue was applied

    def run_and_collect(self, *arguments, expect=None, bare=False):
        """The lines of one run (with --dir, unless `bare`)."""
        if bare:
            result = subprocess.run(
                [os.path.join(self.program, "ferrovane-cli"), *arguments],
                env=self.env,
                capture_output=True,
                text=True,
                timeout=60,
                stdin=subprocess.DEVNULL,
            )
        else:
            result = self.run_cli(*arguments)
        if expect is not None:
            self.assertEqual(result.returncode, expect, result.stdout + result.stderr)
        return result.stdout.splitlines() + result.stderr.splitlines()

    maxDiff = None

    def test_every_line_is_in_one_language(self):
        lines = []
        lines += self.run_and_collect("--limit", "unlimited", expect=0)  # the download
        lines += self.run_and_collect(expect=0)  # complete already
        lines += self.run_and_collect("setup", expect=0)  # the installer
        lines += self.run_and_collect("verify", expect=0)  # all good
        with open(os.path.join(self.downloads, "game.pak2"), "r+b") as damaged:
            damaged.write(b"\0" * 16)
        os.remove(os.path.join(self.served, "game.pak2"))  # gone from the server
        with open(os.path.join(self.downloads, "stray.dat"), "wb") as stray:
            stray.write(b"x")
        lines += self.run_and_collect("verify", "--repair", expect=2)  # a repair that fails
        lines += self.run_and_collect("--help", expect=0)
        lines += self.run_and_collect("--limit", "fast", expect=64)
        lines += self.run_and_collect("accounts", expect=4, bare=True)  # no sign-in component
        lines += self.run_and_collect("login", "--help", expect=0, bare=True)
        blocked = os.path.join(self.work, "blocked")
        with open(blocked, "w"):
            pass
        lines += self.run_and_collect("--dir", os.path.join(blocked, "games"), expect=3)
        os.remove(os.path.join(self.program, "Database", "conf.db"))
        lines += self.run_and_collect(expect=4)  # no configuration

        # The sample game's installer writes to the same terminal: its lines are not ours.
        lines = [line for line in lines if not line.startswith("sample installer")]
        mixed = [
            "%r: %s" % (line, foreign_words(line, self.chinese))
            for line in lines
            if foreign_words(line, self.chinese)
        ]
        self.assertEqual(mixed, [], "lines not in the run's one language (%s)" % self.lang)
        shown = "\n".join(lines)
        for text in self.expected:
            self.assertIn(text, shown)


class ChineseLocale(OneLanguage, CliTest):
    lang = "zh_CN.UTF-8"
    expected = (
        "全部下载完成",
        "平均下载速度:",
        "所有文件都已下载完成",
        "已损坏（MD5 不符）：game.pak2",
        "下载链接不存在",
        "用法：ferrovane-cli",
        "没有找到登录组件",
        "不是文件夹",
    )


class CLocale(OneLanguage, CliTest):
    lang = "C.UTF-8"
    expected = ChineseLocale.expected


class EnglishLocale(OneLanguage, CliTest):
    lang = "en_US.UTF-8"
    chinese = False
    expected = (
        "download complete",
        "Average download speed: ",
        "every file is already complete",
        "damaged (digest): game.pak2",
        "Download address missing",
        "Usage: ferrovane-cli",
        "no sign-in component was found",
        "not a folder",
    )


class TheRule(unittest.TestCase):
    """The checker itself: it flags a mixed line and passes names and files."""

    def test_lines(self):
        cases = [
            ("已完成：game.pak1", True, []),
            ("正在下载到 /tmp/x/downloads/", True, []),
            ("限速：1000 KB/s（默认）", True, []),
            ("错误：磁盘空间不够 (the disk is full)", True, ["the", "disk", "is", "full"]),
            ("limit: 1000 KB/s (default)", True, ["limit", "default"]),
            ("done: 下载完成", False, ["下", "载", "完", "成"]),
            ("retrying game.pak1", False, []),
        ]
        for line, chinese, words in cases:
            with self.subTest(line=line):
                self.assertEqual(foreign_words(line, chinese), words)


if __name__ == "__main__":
    unittest.main()
