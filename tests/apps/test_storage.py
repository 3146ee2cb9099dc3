"""The game's storage with ferrovane-cli: room checked before a byte is
fetched, the game moved to another folder (also across file systems, also
through kills), a copy already in a folder imported by verification, and a
folder that goes away while the game downloads.

Small file systems are tmpfs mounts in a mount namespace of the test's own,
held by a sleeping process: the programs run in it (nsenter), the test sees
its files through /proc/<holder>/root. Needs root, unshare and nsenter.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest
import urllib.request

from test_cli import CliTest, MiB, samplegame


def wait_until(condition, timeout, message):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out: " + message)
        time.sleep(0.02)


class MountNamespace:
    """A private mount namespace, held open by a sleeping process."""

    def __init__(self):
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sleep", "600"],
            stdin=subprocess.DEVNULL,
        )
        own = os.readlink("/proc/self/ns/mnt")

        def entered():
            try:
                with open("/proc/%d/comm" % self.holder.pid) as f:
                    return (
                        f.read().strip() == "sleep"
                        and os.readlink("/proc/%d/ns/mnt" % self.holder.pid) != own
                    )
            except OSError:
                return False

        wait_until(lambda: entered() or self.holder.poll() is not None, 10, "the namespace")
        if self.holder.poll() is not None:
            raise unittest.SkipTest("cannot make a mount namespace here")

    def command(self, *command):
        return ["nsenter", "-t", str(self.holder.pid), "-m", "--", *command]

    def run(self, *command):
        return subprocess.run(self.command(*command), capture_output=True, text=True, timeout=60)

    def mount_tmpfs(self, folder, megabytes):
        os.makedirs(folder, exist_ok=True)
        result = self.run("mount", "-t", "tmpfs", "-o", "size=%dm" % megabytes, "tmpfs", folder)
        if result.returncode != 0:
            raise unittest.SkipTest("cannot mount here: " + result.stderr.strip())

    def seen(self, path):
        """`path` as the programs in the namespace see it."""
        return "/proc/%d/root%s" % (self.holder.pid, os.path.abspath(path))

    def close(self):
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait()


class StorageTest(CliTest):
    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
            self.skipTest("needs root, unshare and nsenter for file systems of the test's own")
        super().setUp()
        self.namespace = MountNamespace()
        self.addCleanup(self.namespace.close)

    def ns_command(self, *extra, folder=True):
        command = [os.path.join(self.program, "ferrovane-cli")]
        if folder:
            command += ["--dir", self.downloads]
        return self.namespace.command(*command, *extra)

    def run_ns(self, *extra, folder=True, env=None, timeout=120):
        return subprocess.run(
            self.ns_command(*extra, folder=folder),
            env=env or self.env,
            capture_output=True,
            text=True,
            timeout=timeout,
            stdin=subprocess.DEVNULL,
        )

    def start_ns(self, *extra, folder=True, env=None):
        return subprocess.Popen(
            self.ns_command(*extra, folder=folder),
            env=env or self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            stdin=subprocess.DEVNULL,
        )

    def server_bytes(self):
        """Body bytes the file server sent, per file."""
        with urllib.request.urlopen(self.server.url("/_stats"), timeout=5) as answer:
            stats = json.loads(answer.read())
        return {
            path.lstrip("/"): counts.get("bytes", 0)
            for path, counts in stats.items()
            if not path.startswith("/_")
        }

    def assert_game_in(self, folder):
        for name, _, md5, _ in self.tasks:
            self.assertEqual(samplegame.md5_of(os.path.join(folder, name)), md5, name)
            self.assertFalse(os.path.exists(os.path.join(folder, name + ".ttd")), name)


def sizes_of(message):
    """The two sizes of the no-room sentence, in MiB."""
    found = re.search(r"not enough disk space: ([\d.]+)M more needed, ([\d.]+)M available", message)
    return (float(found.group(1)), float(found.group(2))) if found else None


class RoomFirst(StorageTest):
    """An 80 MiB game and a 48 MiB file system: said before a byte is fetched."""

    files = [("data1.pak", 40 * MiB), ("data2.pak", 40 * MiB)]

    def test_a_game_larger_than_the_disk_is_refused_before_anything_is_fetched(self):
        self.namespace.mount_tmpfs(self.downloads, 48)
        own = self.namespace.seen(os.path.join(self.downloads, "savegame.dat"))
        with open(own, "wb") as f:
            f.write(b"the player's own file" * 100)
        before = (os.stat(own).st_mtime_ns, samplegame.md5_of(own))
        for lang, words in (("en_US.UTF-8", "not enough disk space"), ("C.UTF-8", "磁盘空间不足")):
            with self.subTest(lang=lang):
                env = dict(self.env, LANG=lang)
                run = self.run_ns("--limit", "unlimited", env=env)
                self.assertEqual(run.returncode, 3, run.stdout + run.stderr)
                self.assertIn(words, run.stderr)
                if lang.startswith("en"):
                    needed, available = sizes_of(run.stderr)
                    self.assertGreaterEqual(needed, 80.0, run.stderr)
                    self.assertLessEqual(available, 48.0, run.stderr)
                    self.assertGreater(available, 40.0, run.stderr)
                    self.assertIn("ferrovane-cli move", run.stderr)
                else:
                    self.assertRegex(run.stderr, r"还需要 [\d.]+M，可用 [\d.]+M")
        self.assertLess(sum(self.server_bytes().values()), MiB, "under 1 MiB fetched")
        self.assertEqual(
            sorted(os.listdir(self.namespace.seen(self.downloads))),
            ["savegame.dat"],
            "nothing written",
        )
        self.assertEqual(
            (os.stat(own).st_mtime_ns, samplegame.md5_of(own)),
            before,
            "the player's file untouched",
        )


class DiskFillsUp(StorageTest):
    """Another program fills the disk during the download: the download
    pauses with the same sentence, loses nothing and goes on once there is room."""

    files = [("a.pak", 8 * MiB), ("b.pak", 6 * MiB)]
    query = "?throttle=262144"  # a.pak takes a few seconds

    def test_a_full_disk_pauses_the_download_and_it_goes_on_when_there_is_room(self):
        self.namespace.mount_tmpfs(self.downloads, 24)
        seen = self.namespace.seen(self.downloads)
        process = self.start_ns()
        lines = []
        try:
            wait_until(lambda: os.path.exists(os.path.join(seen, "a.pak.ttd")), 60, "a.pak started")
            filler = os.path.join(seen, "filler.bin")
            with open(filler, "wb") as f:
                f.write(bytes(12 * MiB))  # what another program writes: b.pak no longer fits
            for line in process.stdout:
                lines.append(line)
                if line.startswith("paused: goes on by itself once there is enough space"):
                    break
            self.assertTrue(lines and lines[-1].startswith("paused"), "".join(lines))
            self.assertIsNone(process.poll(), "paused, not ended")
            os.remove(filler)
            out, err = process.communicate(timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        out = "".join(lines) + out
        self.assertEqual(process.returncode, 0, out + err)
        needed, available = sizes_of(err)
        self.assertGreaterEqual(needed, 6.0, err)
        self.assertLess(available, needed, err)
        self.assertIn("there is enough space again", out)
        self.assertIn("download complete", out)
        self.assert_game_in(seen)
        fetched = self.server_bytes()
        for name, size, *_ in self.tasks:
            self.assertLessEqual(fetched[name], size + MiB, "nothing fetched twice: " + name)


def game_files_in(folder, tasks):
    """The game's files and partial files that `folder` holds."""
    return sorted(
        name + suffix
        for name, *_ in tasks
        for suffix in ("", ".ttd")
        if os.path.lexists(os.path.join(folder, name + suffix))
    )


def folder_state(folder):
    """Every entry below `folder` with its size and digest: what a refused move must not change."""
    state = {}
    for root, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder)
            state[relative] = (
                (samplegame.md5_of(path), os.path.getsize(path))
                if os.path.isfile(path)
                else "folder"
            )
    return state


class MoveTest(StorageTest):
    """A game in a tmpfs of the test's namespace, moved to the main file system."""

    def stage_complete_game(self, megabytes):
        """The served files copied into a tmpfs download folder and booked by a start."""
        self.namespace.mount_tmpfs(self.downloads, megabytes)
        for name, *_ in self.tasks:
            shutil.copyfile(
                os.path.join(self.served, name),
                self.namespace.seen(os.path.join(self.downloads, name)),
            )
        with open(self.namespace.seen(os.path.join(self.downloads, "savegame.dat")), "w") as f:
            f.write("the player's own file")
        first = self.run_ns()
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertIn("every file is already complete", first.stdout)

    def move_env(self, rate=0):
        env = dict(self.env)
        if rate:
            env["FERROVANE_TEST_MOVE_RATE"] = str(rate)
        return env

    def reg_common(self):
        return self.reg_db()["common"]

    def assert_moved_to(self, destination):
        """The game whole in `destination`, none of it left in the old folder,
        the player's file left there, reg.db switched, and a next run fetching nothing."""
        self.assert_game_in(destination)
        old = self.namespace.seen(self.downloads)
        self.assertEqual(game_files_in(old, self.tasks), [], "the old folder holds no game file")
        self.assertTrue(
            os.path.exists(os.path.join(old, "savegame.dat")), "the player's file stays"
        )
        self.assertFalse(
            os.path.exists(os.path.join(destination, ".ferrovane-move")), "no staging folder left"
        )
        common = self.reg_common()
        self.assertEqual(common["download_path"], destination + "/")
        self.assertEqual(common.get("move_journal", ""), "", "the move is over")
        before = sum(self.server_bytes().values())
        again = self.run_ns("--limit", "unlimited", folder=False)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn("every file is already complete", again.stdout)
        self.assertEqual(sum(self.server_bytes().values()), before, "the next run fetches nothing")


class MoveAcrossFileSystems(MoveTest):
    files = [("game.pak1", 6 * MiB), ("game.pak2", 3 * MiB), ("readme.txt", 1000)]

    def test_a_complete_game_moves_from_a_tmpfs_to_the_main_file_system(self):
        self.stage_complete_game(32)
        destination = os.path.join(self.work, "moved")
        moved = self.run_ns("move", destination, folder=False)
        self.assertEqual(moved.returncode, 0, moved.stdout + moved.stderr)
        self.assertIn("the game is now in " + destination + "/", moved.stdout)
        self.assertRegex(
            moved.stdout,
            r"moving \[#+\] 9M/9M  [\d.]+[KMG]?/s  \d\d:\d\d:\d\d left",
            "bytes, speed and remaining time",
        )
        self.assert_moved_to(destination)

    def test_moves_on_one_file_system_rename(self):
        os.makedirs(self.downloads)
        for name, *_ in self.tasks:
            shutil.copyfile(os.path.join(self.served, name), os.path.join(self.downloads, name))
        self.assertEqual(self.run_ns().returncode, 0)
        inodes = {
            name: os.stat(os.path.join(self.downloads, name)).st_ino for name, *_ in self.tasks
        }
        destination = os.path.join(self.work, "elsewhere", "game")
        moved = self.run_ns("move", destination, folder=False)
        self.assertEqual(moved.returncode, 0, moved.stdout + moved.stderr)
        self.assert_game_in(destination)
        self.assertEqual(
            {name: os.stat(os.path.join(destination, name)).st_ino for name, *_ in self.tasks},
            inodes,
            "renamed, not copied",
        )
        self.assertEqual(game_files_in(self.downloads, self.tasks), [])


class MoveInterrupted(MoveTest):
    """SIGKILL half way through a move of 3 x 64 MiB (at several points), Ctrl-C
    during one: the same command finishes the move."""

    files = [("game.pak1", 64 * MiB), ("game.pak2", 64 * MiB), ("game.pak3", 64 * MiB)]
    cli = samplegame.STANDIN_CLI  # the test build paces the copy (FERROVANE_TEST_MOVE_RATE)
    rate = 48 * MiB

    def moved_bytes(self, process, at_least):
        """Reads the progress lines until `at_least` MiB are moved."""
        for line in process.stdout:
            found = re.search(r"moving \[[#.]+\] (\d+)M/", line)
            if found and int(found.group(1)) >= at_least:
                return int(found.group(1))
        self.fail("the move ended before %d MiB: %s" % (at_least, process.stderr.read()))

    def test_killed_at_any_point_the_same_command_finishes_the_move(self):
        self.stage_complete_game(224)
        destination = os.path.join(self.work, "moved")
        for at_least in (96, 40, 100):
            with self.subTest(killed_after_mib=at_least):
                process = self.start_ns(
                    "move", destination, folder=False, env=self.move_env(self.rate)
                )
                self.moved_bytes(process, at_least)
                process.kill()
                process.communicate(timeout=30)
                common = self.reg_common()
                self.assertNotEqual(
                    common.get("move_journal", ""), "", "the move is booked under way"
                )
                self.assertEqual(
                    common["download_path"], self.downloads + "/", "the old folder in use"
                )
                old = self.namespace.seen(self.downloads)
                self.assertEqual(
                    game_files_in(old, self.tasks),
                    sorted(name for name, *_ in self.tasks),
                    "the old folder whole until the switch",
                )
                for name in game_files_in(destination, self.tasks):
                    self.assertEqual(
                        samplegame.md5_of(os.path.join(destination, name)),
                        dict((n, m) for n, _, m, _ in self.tasks)[name],
                        "only checked copies placed",
                    )
        stopped = self.start_ns("move", destination, folder=False, env=self.move_env(self.rate))
        self.moved_bytes(stopped, 1)
        stopped.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = stopped.communicate(timeout=30)
        self.assertLess(time.monotonic() - sent, 2.0, "Ctrl-C stops within 2 s")
        self.assertEqual(stopped.returncode, 130, out + err)

        finished = self.run_ns("move", destination, folder=False, env=self.move_env())
        self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)
        self.assert_moved_to(destination)


class MoveRefused(MoveTest):
    """Refused with exit 3, a clear message and nothing changed."""

    files = [("game.pak1", 2 * MiB), ("readme.txt", 1000)]

    def test_each_refusal_changes_nothing(self):
        os.makedirs(self.downloads)
        for name, *_ in self.tasks:
            shutil.copyfile(os.path.join(self.served, name), os.path.join(self.downloads, name))
        self.assertEqual(self.run_ns().returncode, 0)
        tiny = os.path.join(self.work, "tiny")
        self.namespace.mount_tmpfs(tiny, 1)
        foreign = os.path.join(self.work, "foreign")
        os.makedirs(foreign)
        with open(os.path.join(foreign, "game.pak1"), "wb") as f:
            f.write(b"another file of the same name")
        cases = [
            (
                "inside the folder in use",
                os.path.join(self.downloads, "sub"),
                "lies inside the download folder in use",
            ),
            (
                "the folder in use inside it",
                self.work,
                "the download folder in use " + self.downloads + "/ lies inside",
            ),
            ("no room", tiny, "not enough disk space"),
            (
                "a foreign file of a game file's name",
                foreign,
                "already holds another file game.pak1",
            ),
        ]
        before = (folder_state(self.downloads), folder_state(foreign), self.reg_common())
        for name, target, message in cases:
            with self.subTest(name):
                refused = self.run_ns("move", target, folder=False)
                self.assertEqual(refused.returncode, 3, refused.stdout + refused.stderr)
                self.assertIn(message, refused.stderr)
                self.assertIn("no file was moved or removed", refused.stderr)
                self.assertEqual(
                    (folder_state(self.downloads), folder_state(foreign), self.reg_common()), before
                )
                self.assertEqual(os.listdir(self.namespace.seen(tiny)), [])
                self.assertFalse(os.path.exists(os.path.join(self.downloads, "sub")))
        usage = self.run_ns("move", foreign, "--limit", "100")
        self.assertEqual(usage.returncode, 64, usage.stdout + usage.stderr)


class MovePartlyDownloaded(MoveTest):
    """A download killed at 40 %, moved across file systems, then resumed in
    the new folder: it fetches at most 4 MiB more than the file."""

    files = [("big.pak", 16 * MiB)]
    query = "?throttle=262144"

    def test_the_partial_file_moves_and_the_download_resumes_from_it(self):
        self.namespace.mount_tmpfs(self.downloads, 64)
        process = self.start_ns()
        try:
            wait_until(
                lambda: self.server_bytes().get("big.pak", 0) >= 0.4 * 16 * MiB,
                60,
                "40 % downloaded",
            )
        finally:
            process.kill()
            process.communicate(timeout=30)
        old = self.namespace.seen(self.downloads)
        self.assertEqual(game_files_in(old, self.tasks), ["big.pak.ttd"])
        destination = os.path.join(self.work, "moved")
        moved = self.run_ns("move", destination, folder=False)
        self.assertEqual(moved.returncode, 0, moved.stdout + moved.stderr)
        self.assertEqual(game_files_in(destination, self.tasks), ["big.pak.ttd"])
        self.assertEqual(game_files_in(old, self.tasks), [])
        resumed = self.run_ns("--limit", "unlimited", folder=False)
        self.assertEqual(resumed.returncode, 0, resumed.stdout + resumed.stderr)
        self.assertIn("partly done", resumed.stdout)
        self.assert_game_in(destination)
        self.assertLessEqual(
            self.server_bytes()["big.pak"], 16 * MiB + 4 * MiB, "resumed, not fetched again"
        )


class FolderGoesAway(StorageTest):
    """The download folder's file system goes away during the download (a
    lazy unmount, as a disk unplugged or a share lost) and comes back: the
    download pauses, nothing is written beneath the empty mount point, it goes
    on by itself, nothing is booked wrong."""

    files = [("big.pak", 8 * MiB), ("small.pak", 64 * 1024)]
    query = "?throttle=262144"

    def test_the_download_pauses_and_goes_on_when_the_folder_is_back(self):
        disk = os.path.join(self.work, "disk")
        mount_point = os.path.join(self.work, "usb")
        os.makedirs(mount_point)
        self.namespace.mount_tmpfs(disk, 64)
        os.makedirs(self.namespace.seen(os.path.join(disk, "store")))
        bind = ("mount", "--bind", os.path.join(disk, "store"), mount_point)
        self.assertEqual(self.namespace.run(*bind).returncode, 0)
        self.downloads = os.path.join(mount_point, "Game")
        seen = self.namespace.seen(self.downloads)
        process = self.start_ns()
        lines = []

        def read_until(prefix):
            for line in process.stdout:
                lines.append(line)
                if line.startswith(prefix):
                    return
            self.fail("no line %r: %s" % (prefix, "".join(lines)))

        try:
            wait_until(
                lambda: self.server_bytes().get("big.pak", 0) >= MiB, 60, "big.pak under way"
            )
            self.assertEqual(self.namespace.run("umount", "-l", mount_point).returncode, 0)
            read_until("the download folder " + self.downloads + "/ is gone")
            self.assertIsNone(process.poll(), "paused, not ended")
            fetched = sum(self.server_bytes().values())
            time.sleep(2)  # what a paused download would fetch, and write beneath the mount point
            self.assertLessEqual(sum(self.server_bytes().values()), fetched + MiB, "paused")
            self.assertEqual(
                os.listdir(self.namespace.seen(mount_point)), [], "nothing written beneath"
            )
            self.assertNotEqual(
                {t["file_name"]: t["task_status"] for t in self.reg_db()["tasks"]}["big.pak"], 0
            )
            self.assertEqual(self.namespace.run(*bind).returncode, 0)
            read_until("the download folder is back: continuing")
            out, err = process.communicate(timeout=120)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        self.assertEqual(process.returncode, 0, "".join(lines) + out + err)
        self.assertIn("download complete", out)
        self.assert_game_in(seen)
        self.assertEqual({t["task_status"] for t in self.reg_db()["tasks"]}, {0})
        self.assertLessEqual(
            self.server_bytes()["big.pak"], 8 * MiB + 4 * MiB, "resumed, not fetched again"
        )


class Import(CliTest):
    """A folder that already holds a copy of the game, one file damaged and one
    missing: the copy is booked by its check, only those two are fetched."""

    files = [
        ("good1.pak", 2 * MiB),
        ("good2.pak", MiB),
        ("damaged.pak", 2 * MiB),
        ("missing.pak", MiB),
    ]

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

    def test_only_what_is_missing_or_damaged_is_fetched(self):
        os.makedirs(self.downloads)
        for name, *_ in self.tasks:
            if name != "missing.pak":
                shutil.copyfile(os.path.join(self.served, name), os.path.join(self.downloads, name))
        samplegame.flip_middle_byte(os.path.join(self.downloads, "damaged.pak"))
        run = self.run_cli("--limit", "unlimited")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn(
            "the folder already holds files of the game: checking 4 files first", run.stdout
        )
        self.assertIn(
            "found 3 complete files; 1 damaged files will be downloaded again\n", run.stdout
        )
        self.assertEqual(self.requested(), ["damaged.pak", "missing.pak"], "only those fetched")
        self.assert_all_files_correct()
        self.assertEqual(
            len(self.installer_runs(expected=1)), 1, "a copy completed here installs once"
        )
        again = self.run_cli()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertNotIn("checking", again.stdout, "checked once")
        self.assertIn("every file is already complete", again.stdout)


if __name__ == "__main__":
    unittest.main()
