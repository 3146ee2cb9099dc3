"""The game's storage in the window: a disk too small for the game is said in
the error state with both sizes before a byte is fetched, with "更改目录" as
the way out; choosing another folder while the game's files are there asks
whether to move the game (with its size) or start over there.

The small disk is a tmpfs in a mount namespace of the test's own (the program
runs in it through nsenter). Needs root, unshare and nsenter.

Run by ctest with FERROVANE_BIN and FERROVANE_ARTIFACTS.
"""

import os
import re
import shutil
import sys
import time
import unittest

import desktop_harness as h
from test_desktop import DesktopTest

sys.path.insert(0, os.path.join(h.SOURCE, "tests", "apps"))
from test_storage import MountNamespace  # noqa: E402

NO_ROOM = re.compile(r"磁盘空间不足：还需要 ([\d.]+)M，可用 ([\d.]+)M（(.*)）")


class StorageWindowTest(DesktopTest):
    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
            self.skipTest("needs root, unshare and nsenter for a file system of the test's own")
        super().setUp()
        self.namespace = MountNamespace()
        self.addCleanup(self.namespace.close)
        plain = self.player.command
        self.player.command = lambda *extra: self.namespace.command(*plain(*extra))

    def fetched(self):
        return sum(
            entry.get("bytes", 0)
            for path, entry in h.server_stats(self.player.server).items()
            if not path.startswith("/_")
        )


class NoRoom(StorageWindowTest):
    files = [("data1.pak", 40 * h.MiB), ("data2.pak", 40 * h.MiB)]

    def test_the_error_state_says_both_sizes_before_anything_is_fetched(self):
        self.namespace.mount_tmpfs(self.player.downloads, 48)
        process, _ = self.start()
        self.click(process, "download")
        state = self.wait(
            process,
            lambda s: s["shown"] == "error"
            and NO_ROOM.search(s["controls"]["errordetail"]["text"] or ""),
            "the error state with the sizes",
        )
        needed, available, folder = NO_ROOM.search(
            state["controls"]["errordetail"]["text"]
        ).groups()
        self.assertGreaterEqual(float(needed), 80.0)
        self.assertLessEqual(float(available), 48.0)
        self.assertEqual(folder, self.player.downloads + "/")
        for way_out in ("changedir", "retry", "errordetail"):
            self.assertTrue(h.visible(state, way_out), way_out)
        # "重试" without room: the same state, still nothing fetched.
        self.click(process, "retry", state)
        time.sleep(1)
        state = self.wait(process, lambda s: s["shown"] == "error", "still the error state")
        self.assertRegex(state["controls"]["errordetail"]["text"], NO_ROOM)
        self.assertLess(self.fetched(), h.MiB, "under 1 MiB fetched")
        self.assertEqual(os.listdir(self.namespace.seen(self.player.downloads)), [])


class ChangeFolderMoves(StorageWindowTest):
    """The game complete on a tmpfs; another folder chosen on the main file
    system: the box asks whether to move the game (with its size), yes moves
    it, the window shows the game complete in the new folder."""

    files = [("game.pak1", 6 * h.MiB), ("readme.txt", 1000)]

    def choose_folder(self, process, folder):
        self.click(process, "changedir")
        self.dialog(process, "选择文件路径")
        h.press_keys(self.x.display, "ctrl+l")
        h.type_text(self.x.display, folder)
        h.press_keys(self.x.display, "Return")
        time.sleep(0.5)  # Return may only open the folder: then the chooser's own button
        state = self.player.state(process)
        chooser = [d for d in state["dialogs"] if d["kind"] == "folderchooser"]
        if chooser and chooser[0]["buttons"].get("accept"):
            h.click_rect(self.x.display, chooser[0]["buttons"]["accept"])

    def test_yes_moves_the_game_to_the_folder_chosen(self):
        self.namespace.mount_tmpfs(self.player.downloads, 32)
        old = self.namespace.seen(self.player.downloads)
        for name, *_ in self.player.tasks:
            shutil.copyfile(os.path.join(self.player.served, name), os.path.join(old, name))
        process, _ = self.start()
        self.wait(process, lambda s: s["shown"] == "complete", "the copy found complete")
        target = os.path.join(self.work, "moved")
        os.makedirs(target)
        self.choose_folder(process, target + "/")
        state = self.wait(
            process,
            lambda s: any("要把游戏移到 " + target + "/ 吗" in d["text"] for d in s["dialogs"]),
            "the question",
        )
        box = next(d for d in state["dialogs"] if "要把游戏移到" in d["text"])
        self.assertTrue(
            box["text"].startswith(self.player.downloads + "/ 中已有游戏的文件（6.1M）"),
            "the folder and the size: " + box["text"],
        )
        h.click_rect(self.x.display, box["buttons"]["yes"])
        self.wait(
            process,
            lambda s: s["folder"] == target + "/" and s["shown"] == "complete",
            "the game complete in the new folder",
            60,
        )
        for name, _, md5, _ in self.player.tasks:
            self.assertEqual(h.samplegame.md5_of(os.path.join(target, name)), md5, name)
            self.assertFalse(os.path.exists(os.path.join(old, name)), name)
        self.assertEqual(h.reg_db(self.player)["common"]["download_path"], target + "/")
        self.assertEqual(self.fetched(), 0, "nothing downloaded")


class UnwritableFolder(StorageWindowTest):
    """A download folder that exists but cannot be written says why, in the
    run's language: a read-only file system (a tmpfs remounted read-only),
    no permission (a folder of another user, the program without the
    superuser's CAP_DAC_OVERRIDE, as a player's program runs)."""

    files = [("game.pak1", 2 * h.MiB), ("readme.txt", 1000)]
    CASES = [
        ("read-only", "C.UTF-8", "无法写入下载目录 %s：文件系统是只读的"),
        ("no permission", "C.UTF-8", "无法写入下载目录 %s：没有写入权限"),
        (
            "read-only",
            "en_US.UTF-8",
            "Cannot write into the download folder %s: the file system is read-only",
        ),
        (
            "no permission",
            "en_US.UTF-8",
            "Cannot write into the download folder %s: no permission to write there",
        ),
    ]

    def test_read_only_and_no_permission_have_their_own_texts(self):
        if not shutil.which("setpriv"):
            self.skipTest("needs setpriv to run the program without CAP_DAC_OVERRIDE")
        in_namespace = self.player.command
        for kind, lang, text in self.CASES:
            with self.subTest(kind=kind, lang=lang):
                self.namespace.mount_tmpfs(self.player.downloads, 16)
                self.addCleanup(self.namespace.run, "umount", "-l", self.player.downloads)
                self.player.env["LANG"] = lang
                self.player.command = (
                    lambda *extra: in_namespace(*extra)[:5]
                    + [
                        "setpriv",
                        "--bounding-set",
                        "-dac_override,-dac_read_search",
                        "--",
                    ]
                    + in_namespace(*extra)[5:]
                )
                process, _ = self.start()
                if kind == "read-only":
                    made = self.namespace.run("mount", "-o", "remount,ro", self.player.downloads)
                    self.assertEqual(made.returncode, 0, made.stderr)
                else:
                    seen = self.namespace.seen(self.player.downloads)
                    os.chown(seen, 65534, 65534)
                    os.chmod(seen, 0o755)
                self.click(process, "download")
                folder = re.escape(self.player.downloads) + "/?"
                wanted = re.compile(re.escape(text).replace(re.escape("%s"), folder))
                state = self.wait(
                    process,
                    lambda s: s["shown"] == "error"
                    and wanted.search(s["controls"]["errordetail"]["text"] or ""),
                    "the folder's own text",
                )
                self.assertTrue(h.visible(state, "changedir"), "another folder is the way out")
                process.terminate()
                self.assertEqual(self.wait_exit(process), 0)
                self.namespace.run("umount", "-l", self.player.downloads)


if __name__ == "__main__":
    unittest.main()
