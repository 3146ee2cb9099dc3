"""The player's check of the game's files in the window: the tray menu's
"校验游戏文件" and the complete state's link start it, the verifying layout
shows its percent, a short box says the result, a repair starts from it and
fetches exactly the bad files without starting the installer again, and a
SIGKILL during the repair books nothing wrong. The real program under Xvfb
with trayer, clicks as real X events.

Run by ctest with FERROVANE_BIN and FERROVANE_ARTIFACTS.
"""

import functools
import hashlib
import os
import re
import shutil
import signal
import time
import unittest

import desktop_harness as h
from test_window_states import StateTest

CHECKING = re.compile(r"^正在后台校验下载的文件，已校验 \d{1,3}%$")
ALL_GOOD = "校验完成：%d 个游戏文件全部完好。"
REPAIR = "校验完成：%d 个文件损坏或缺失，将重新下载。\n现在开始修复吗？"
CAPTION = "校验游戏文件"
# A sparse file of zeros: long enough to hash that the percent is seen, and
# nothing on the disk.
ZEROS = ("zeros.pak", 1 << 30)


@functools.lru_cache(maxsize=None)
def zeros_md5(size):
    digest = hashlib.md5()
    block = bytes(h.MiB)
    for _ in range(size // h.MiB):
        digest.update(block)
    return digest.hexdigest()


class CheckTest(StateTest):
    zeros = False
    prefilled = True  # the whole game in the folder before the first start

    def setUp(self):
        super().setUp()
        if not self.prefilled:
            return
        player = self.player
        if self.zeros:
            name, size = ZEROS
            with open(os.path.join(player.served, name), "wb") as f:
                f.truncate(size)
            player.tasks.insert(0, (name, size, zeros_md5(size), 0))
            os.unlink(os.path.join(player.program, "Database", "conf.db"))
            h.samplegame.make_program_folder(
                player.program, h.BIN, h.samplegame.manifest(player.server, player.tasks)
            )
        # The whole game in place: the first start finds it complete.
        os.makedirs(player.downloads, exist_ok=True)
        for name, *_ in player.tasks:
            target = os.path.join(player.downloads, name)
            if name == ZEROS[0]:
                with open(target, "wb") as f:
                    f.truncate(ZEROS[1])
            else:
                shutil.copy2(os.path.join(player.served, name), target)

    def settled_complete(self, process):
        """The complete state once the window has settled (its page in place):
        a click before may land where the control is not yet."""
        return self.wait(
            process,
            lambda s: s["shown"] == "complete"
            and s["page"]["title"]
            and h.visible(s, "verify")
            and s["controls"]["verify"]["rect"],
            "the complete state, settled",
        )

    def statuses(self):
        return {task["file_name"]: task["task_status"] for task in h.reg_db(self.player)["tasks"]}

    def result_box(self, process, text, timeout=60):
        state = self.wait(
            process,
            lambda s: any(d["caption"] == CAPTION for d in s["dialogs"]),
            "the check's result",
            timeout,
        )
        box = next(d for d in state["dialogs"] if d["caption"] == CAPTION)
        self.assertEqual(box["text"], text)
        return box

    def start_check(self, process):
        """The complete state's link; a click that a busy machine lost (no
        check under way, no result) is given again, as a player would."""
        for attempt in range(3):
            self.click(process, "verify")
            try:
                return self.wait(
                    process,
                    lambda s: s["shown"] == "verifying"
                    or any(d["caption"] == CAPTION for d in s["dialogs"]),
                    "the check under way",
                    10,
                )
            except TimeoutError:
                if attempt == 2:
                    raise

    def repair_from_the_box(self, process, bad):
        box = self.result_box(process, REPAIR % len(bad))
        # Under the question, the files concerned, a line each with its reason.
        named = [line.rsplit("：", 1)[-1].split("（")[0] for line in box["detail"].split("\n")]
        self.assertEqual(sorted(named), sorted(bad), box["detail"])
        # Booked waiting before any answer: reg.db never says complete for them.
        statuses = self.statuses()
        self.assertEqual({name for name, status in statuses.items() if status != 0}, set(bad))
        h.click_rect(self.x.display, box["buttons"]["yes"])

    def assert_game_whole(self):
        for name, _, md5, _ in self.player.tasks:
            if name != ZEROS[0]:
                self.assertEqual(
                    h.samplegame.md5_of(os.path.join(self.player.downloads, name)), md5
                )
        # The last bookings reach reg.db in their batch, up to 100 ms after
        # the window shows the game complete (a booking lost to a crash is
        # found again from the disk at the next start).
        try:
            h.wait_for(lambda: set(self.statuses().values()) == {0}, 10, what="every file booked")
        except TimeoutError:
            pass
        self.assertEqual(set(self.statuses().values()), {0})


class CheckAndRepair(CheckTest):
    files = [("game.pak1", 2 * h.MiB), ("readme.txt", 1000)]
    zeros = True

    def test_the_tray_item_and_the_link_check_and_a_repair_fetches_only_the_bad_files(self):
        process, _ = self.start()
        state = self.settled_complete(process)

        # From the tray menu: the verifying layout with its percent, then
        # the box that says all is good.
        state = self.open_tray_menu(process)
        h.click_rect(self.x.display, h.menu_item(state, CAPTION)["rect"])
        state = self.wait(
            process,
            lambda s: s["shown"] == "verifying"
            and CHECKING.match(s["controls"]["verifydetail"]["text"]),
            "the check's percent",
        )
        self.assertTrue(h.visible(state, "verifydetail"))
        for hidden in (
            "setup",
            "openfolder",
            "changedir",
            "verify",
            "download",
            "continue_download",
        ):
            self.assertFalse(h.visible(state, hidden), hidden)
        box = self.result_box(process, ALL_GOOD % len(self.player.tasks))
        h.click_rect(self.x.display, box["buttons"]["ok"])
        state = self.shown(process, "complete")
        self.assertEqual(self.player.installer_runs(), [])

        # A byte flipped and a file gone: the complete state's link finds
        # both; the repair fetches exactly those and starts no installer.
        h.samplegame.flip_middle_byte(os.path.join(self.player.downloads, "game.pak1"))
        os.unlink(os.path.join(self.player.downloads, "readme.txt"))
        h.server_control(self.player.server, {"reset_stats": True})
        self.start_check(process)
        self.repair_from_the_box(process, ["game.pak1", "readme.txt"])
        self.shown(process, "complete", "the repair finished", 60)
        self.assert_game_whole()
        # A damaged file's chunk index ("<file>.chunks") is looked up first;
        # the stand-in has none, so only the game's files count here.
        requested = sorted(
            path.lstrip("/")
            for path, counts in h.server_stats(self.player.server).items()
            if counts.get("requests", 0) > 0
            and not path.startswith("/_")
            and not path.endswith(".chunks")
        )
        self.assertEqual(requested, ["game.pak1", "readme.txt"])
        self.assertEqual(h.samplegame.installer_runs(self.player.downloads, 0, grace=1), [])


class RepairAfterTheDownload(CheckTest):
    """As a player meets it: the game downloaded in this run (the installer
    starts once), then a check finds two data files bad; their repair starts
    no installer, nor does the next start."""

    files = [("game.pak1", 2 * h.MiB), ("game.pak2", h.MiB), ("readme.txt", 1000)]
    prefilled = False

    def test_a_repair_of_data_files_starts_no_installer(self):
        process, _ = self.start()
        self.click(process, "download")
        self.settled_complete(process)
        self.assertEqual(len(h.samplegame.installer_runs(self.player.downloads, 1)), 1)

        h.samplegame.flip_middle_byte(os.path.join(self.player.downloads, "game.pak1"))
        os.unlink(os.path.join(self.player.downloads, "game.pak2"))
        self.start_check(process)
        self.repair_from_the_box(process, ["game.pak1", "game.pak2"])
        self.shown(process, "complete", "the repair finished", 60)
        self.assert_game_whole()
        self.assertEqual(len(h.samplegame.installer_runs(self.player.downloads, 0, grace=1)), 1)

        # The next start owes nothing; a box closed without an answer leaves
        # the bad file for "继续下载", which starts no installer either.
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)
        process, _ = self.start()
        self.settled_complete(process)
        self.assertEqual(len(h.samplegame.installer_runs(self.player.downloads, 0, grace=1)), 1)
        h.samplegame.flip_middle_byte(os.path.join(self.player.downloads, "game.pak2"))
        self.start_check(process)
        self.result_box(process, REPAIR % 1)
        h.press_keys(self.x.display, "Escape")
        self.shown(process, "continue", "the file left for 继续下载")
        self.click(process, "continue_download")
        self.shown(process, "complete", "the file fetched again", 60)
        self.assert_game_whole()
        self.assertEqual(len(h.samplegame.installer_runs(self.player.downloads, 0, grace=1)), 1)
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)


class RepairStopped(CheckTest):
    files = [("game.pak1", 8 * h.MiB), ("readme.txt", 1000)]

    def continue_repair(self):
        """A new start: the damaged file is not taken for complete; continue."""
        process = self.player.start()
        # Clicked once the window has settled (its page in place).
        state = self.wait(
            process,
            lambda s: s["shown"] == "continue"
            and s["page"]["title"]
            and s["controls"]["continue_download"]["rect"],
            "the continue button",
        )
        self.assertIn(self.statuses()["game.pak1"], (2, 4))
        self.click(process, "continue_download", state)
        return process

    def under_way(self, process):
        self.wait(
            process,
            lambda s: s["shown"] == "downloading"
            and os.path.exists(os.path.join(self.player.downloads, "game.pak1.ttd")),
            "the repair under way",
        )
        time.sleep(1.0)

    def test_the_end_of_the_session_or_a_kill_during_a_repair_books_nothing_wrong(self):
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle": 1000000}}})
        process, _ = self.start()
        self.settled_complete(process)
        h.samplegame.flip_middle_byte(os.path.join(self.player.downloads, "game.pak1"))
        self.start_check(process)
        self.repair_from_the_box(process, ["game.pak1"])

        # The end of the session saves the repair as partly done (2).
        self.under_way(process)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.wait_exit(process, 10), 0)
        self.assertEqual(self.statuses()["game.pak1"], 2)

        # A kill leaves 2 or the check's 4: never complete.
        process = self.continue_repair()
        self.under_way(process)
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=10)
        self.assertIn(self.statuses()["game.pak1"], (2, 4), "never booked complete")

        # The download that finishes the repair owes no installer.
        h.server_control(self.player.server, {"clear_rules": True})
        process = self.continue_repair()
        self.shown(process, "complete", "the repair finished", 60)
        self.assert_game_whole()
        self.assertEqual(h.samplegame.installer_runs(self.player.downloads, 0, grace=1), [])


if __name__ == "__main__":
    unittest.main()
