"""ferrovane-cli verify [--repair] over a staged download folder: every kind of
damage is reported as what it is, a repair fetches exactly the files that are
not good (the file server counts the requests), bookings stay true through
Ctrl-C and SIGKILL, and the installer starts again only when it was damaged.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import hashlib
import json
import os
import shutil
import signal
import stat
import time
import unittest
import urllib.request

from test_cli import BIN, CliTest, MiB, samplegame

GOOD, SIZE, DIGEST, MISSING, UNREADABLE = (
    "good",
    "damaged (size)",
    "damaged (digest)",
    "missing",
    "cannot be read",
)


def cut_short(path):
    os.truncate(path, os.path.getsize(path) - 1000)


def make_longer(path):
    with open(path, "ab") as f:
        f.write(b"x" * 10)


def make_unreadable(path):
    """A read error: a file without read permission stops a normal user; root
    reads any file, so there a FIFO takes the file's place (no data can be
    read from it as from a file)."""
    if os.geteuid() != 0:
        os.chmod(path, 0)
        return
    os.remove(path)
    os.mkfifo(path)


def leave_partial_beside(path):
    with open(path + ".ttd", "wb") as f:
        f.write(b"left over by an old run")


def folder_state(folder):
    """Every entry with its kind, size and digest: what a run must not change."""
    state = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        if stat.S_ISREG(info.st_mode) and info.st_mode & 0o400:
            state[name] = ("file", info.st_size, samplegame.md5_of(path))
        else:
            state[name] = (stat.S_IFMT(info.st_mode), info.st_mode & 0o777)
    return state


class VerifyTest(CliTest):
    def stage_complete_download(self):
        """The served files copied into place and booked complete by a start."""
        os.makedirs(self.downloads, exist_ok=True)
        for name, *_ in self.tasks:
            if not os.path.exists(os.path.join(self.downloads, name)):
                shutil.copy2(os.path.join(self.served, name), os.path.join(self.downloads, name))
        first = self.run_cli()
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertIn("every file is already complete", first.stdout)
        self.assertEqual(self.statuses(), {name: 0 for name, *_ in self.tasks})

    def statuses(self):
        return {task["file_name"]: task["task_status"] for task in self.reg_db()["tasks"]}

    def requested(self):
        with urllib.request.urlopen(self.server.url("/_stats"), timeout=5) as answer:
            stats = json.loads(answer.read())
        # A damaged file's chunk index ("<file>.chunks") is looked up for a
        # patch: a look-up, not a file fetched.
        return sorted(
            path.lstrip("/")
            for path, counts in stats.items()
            if counts.get("requests", 0) > 0
            and not path.startswith("/_")
            and not path.endswith(".chunks")
        )

    def reset_requests(self):
        request = urllib.request.Request(
            self.server.url("/_control"),
            method="POST",
            data=json.dumps({"reset_stats": True}).encode(),
        )
        with urllib.request.urlopen(request, timeout=5):
            pass


class VerifyAndRepair(VerifyTest):
    files = [
        ("big.pak", 6 * MiB),
        ("short.pak", 64 * 1024),
        ("long.pak", 64 * 1024),
        ("gone.pak", 64 * 1024),
        ("partial.pak", 64 * 1024),
        ("unread.pak", 64 * 1024),
        ("fine.pak", 64 * 1024),
    ]

    # (file, what happens to it, the verdict it gets)
    damages = [
        ("big.pak", samplegame.flip_middle_byte, DIGEST),
        ("short.pak", cut_short, SIZE),
        ("long.pak", make_longer, SIZE),
        ("gone.pak", os.remove, MISSING),
        ("partial.pak", leave_partial_beside, GOOD),
        ("unread.pak", make_unreadable, UNREADABLE),
    ]

    def test_each_damage_is_reported_and_exactly_those_files_are_repaired(self):
        self.stage_complete_download()
        self.reset_requests()
        all_good = self.run_cli("verify")
        self.assertEqual(all_good.returncode, 0, all_good.stdout + all_good.stderr)
        self.assertIn("all %d files are good" % len(self.tasks), all_good.stdout)
        self.assertNotIn("not part of the game", all_good.stdout)

        for name, damage, _ in self.damages:
            damage(os.path.join(self.downloads, name))
        with open(os.path.join(self.downloads, "savegame.dat"), "w") as f:
            f.write("the player's own file")
        before = folder_state(self.downloads)

        checked = self.run_cli("verify")
        self.assertEqual(checked.returncode, 2, checked.stdout + checked.stderr)
        lines = checked.stdout.splitlines()
        bad = [(name, verdict) for name, _, verdict in self.damages if verdict != GOOD]
        for name, _, verdict in self.damages:
            with self.subTest(file=name):
                self.assertTrue(
                    any(
                        line == "%s: %s" % (verdict, name)
                        or line.startswith("%s: %s (" % (verdict, name))
                        for line in lines
                    ),
                    checked.stdout,
                )
        self.assertIn("not part of the game (left alone): savegame.dat", lines)
        self.assertIn(
            "leftover partial download, not part of the game (left alone): partial.pak.ttd", lines
        )
        self.assertIn(
            "%d of %d files are damaged, missing or cannot be read" % (len(bad), len(self.tasks)),
            lines,
        )
        self.assertEqual(folder_state(self.downloads), before, "a check changes no file")
        self.assertEqual(self.requested(), [], "a check downloads nothing")
        booked = self.statuses()
        self.assertEqual(
            {name for name, status in booked.items() if status != 0},
            {name for name, _ in bad},
            "exactly the bad files wait again: " + str(booked),
        )

        repaired = self.run_cli("verify", "--repair", "--limit", "unlimited")
        self.assertEqual(repaired.returncode, 0, repaired.stdout + repaired.stderr)
        self.assertIn(
            "repair complete: %d files downloaded again and verified" % len(bad), repaired.stdout
        )
        self.assertEqual(self.requested(), sorted(name for name, _ in bad), "exactly those files")
        for name, _, md5, _ in self.tasks:
            self.assertEqual(samplegame.md5_of(os.path.join(self.downloads, name)), md5, name)
        self.assertTrue(os.path.exists(os.path.join(self.downloads, "savegame.dat")))
        self.assertTrue(
            os.path.exists(os.path.join(self.downloads, "partial.pak.ttd")), "left alone"
        )
        self.assertEqual(self.statuses(), {name: 0 for name, *_ in self.tasks})
        self.assertEqual(
            samplegame.installer_runs(self.downloads, 0, grace=1),
            [],
            "the installer was not damaged: not started",
        )

        again = self.run_cli("verify")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)

    def test_a_file_the_server_no_longer_has_ends_the_repair_with_2(self):
        self.stage_complete_download()
        samplegame.flip_middle_byte(os.path.join(self.downloads, "fine.pak"))
        os.remove(os.path.join(self.served, "fine.pak"))
        repaired = self.run_cli("verify", "--repair", "--limit", "unlimited")
        self.assertEqual(repaired.returncode, 2, repaired.stdout + repaired.stderr)
        self.assertIn("repair ended: 1 files could not be downloaded", repaired.stderr)
        self.assertNotEqual(self.statuses()["fine.pak"], 0)
        self.assertEqual(samplegame.installer_runs(self.downloads, 0, grace=1), [])

    def test_a_damaged_installer_is_repaired_and_started(self):
        self.stage_complete_download()
        samplegame.flip_middle_byte(os.path.join(self.downloads, samplegame.INSTALLER_NAME))
        self.reset_requests()
        repaired = self.run_cli("verify", "--repair", "--limit", "unlimited")
        self.assertEqual(repaired.returncode, 0, repaired.stdout + repaired.stderr)
        self.assertIn("(the installer among them)", repaired.stdout)
        self.assertEqual(self.requested(), [samplegame.INSTALLER_NAME])
        self.assertEqual(len(self.installer_runs(expected=1)), 1)


def zeros_md5(size):
    digest = hashlib.md5()
    block = bytes(MiB)
    for _ in range(size // MiB):
        digest.update(block)
    return digest.hexdigest()


class StopsAndKills(VerifyTest):
    """Ctrl-C during a check books nothing; a SIGKILL during a repair leaves
    nothing wrong booked complete, and the next run finishes the repair."""

    files = [("big.pak", 4 * MiB), ("small.pak", 64 * 1024)]
    query = "?throttle=1048576"  # a repair of big.pak takes about 4 s

    def test_ctrl_c_during_a_check_changes_nothing(self):
        # Sparse files of zeros: long to hash, nothing on the disk.
        size = 512 * MiB
        md5 = zeros_md5(size)
        zeros = [("zeros%d.pak" % i, size, md5, 0) for i in range(4)]
        for name, *_ in zeros:
            for folder in (self.served, self.downloads):
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, name), "wb") as f:
                    f.truncate(size)
        self.tasks = zeros + self.tasks
        samplegame.make_program_folder(
            self.program, BIN, samplegame.manifest(self.server, self.tasks, query=self.query)
        )
        self.stage_complete_download()
        samplegame.flip_middle_byte(
            os.path.join(self.downloads, "small.pak")
        )  # a start cannot see it
        before = folder_state(self.downloads)
        process = self.start_cli("verify")
        while not process.stdout.readline().startswith("verifying "):
            self.assertIsNone(process.poll(), "ended before the check began")
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = process.communicate(timeout=10)
        self.assertLess(time.monotonic() - sent, 2.0, "stops within 2 s")
        self.assertEqual(process.returncode, 130, out + err)
        self.assertNotIn("files are damaged", out, "the check did not end")
        self.assertEqual(self.statuses()["small.pak"], 0, "nothing booked")
        self.assertEqual(folder_state(self.downloads), before)

    def test_a_stop_or_a_kill_during_a_repair_books_nothing_wrong(self):
        self.stage_complete_download()
        big = os.path.join(self.downloads, "big.pak")
        samplegame.flip_middle_byte(big)
        # (how the repair is cut, partial bytes to wait for, what reg.db may
        # say): an orderly stop saves the progress (booked partly done, 2), a
        # kill leaves the check's booking (4) or a later save; after either,
        # the damaged file beside its replacement's partial file is not
        # complete.
        for how, minimum, booked in (
            (signal.SIGINT, 512 * 1024, {2}),
            (signal.SIGKILL, 1536 * 1024, {2, 4}),
        ):
            with self.subTest(signal=how.name):
                process = self.start_cli("verify", "--repair")
                self.wait_for_partial("big.pak", minimum)
                process.send_signal(how)
                process.communicate(timeout=10)
                self.assertIn(self.statuses()["big.pak"], booked, "never booked complete")
                # A start that downloads nothing reads the folder again.
                setup = self.run_cli("setup")
                self.assertEqual(setup.returncode, 2, setup.stdout + setup.stderr)
                self.assertIn("not every file is downloaded yet", setup.stderr)
                self.assertNotEqual(self.statuses()["big.pak"], 0)

        listed = self.run_cli("verify")
        self.assertEqual(listed.returncode, 2, listed.stdout + listed.stderr)
        self.assertIn("damaged (digest): big.pak", listed.stdout)
        self.assertNotEqual(self.statuses()["big.pak"], 0)

        # A plain start finishes the repair: it still owes no installer (reg.db
        # keeps that it repairs game data alone).
        finished = self.run_cli("--limit", "unlimited")
        self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)
        self.assertIn("download complete", finished.stdout)
        self.assertEqual(samplegame.md5_of(big), self.tasks[0][2])
        self.assertEqual(self.statuses(), {name: 0 for name, *_ in self.tasks})
        self.assertEqual(samplegame.installer_runs(self.downloads, 0, grace=1), [])


if __name__ == "__main__":
    unittest.main()
