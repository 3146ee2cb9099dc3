"""ferrovane-cli end to end: the real program in a program folder of its
own, the real engine, the local file server and a sample game.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import fcntl
import glob
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import urllib.request

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sample-game")
)
import samplegame  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

BIN = os.environ.get("FERROVANE_BIN", os.path.join(os.getcwd(), "bin"))
MiB = 1 << 20
# A UDP port for a QoS service nobody runs: the socket itself is what counts.
LOOPBACK_DISCARD_PORT = 9


class CliTest(unittest.TestCase):
    """One player: a program folder, a download folder, a runtime folder."""

    files = [
        ("game.pak1", 3 * MiB),
        ("game.pak2", 2 * MiB),
        ("game.pak3", 1 * MiB),
        ("readme.txt", 1000),
    ]
    query = ""
    installer_script = samplegame.INSTALLER_SCRIPT
    work_parent = None  # the system's temp folder
    cli = "ferrovane-cli"  # or samplegame.STANDIN_CLI, the test build
    lang = "en_US.UTF-8"  # the suites read the program's English; C.UTF-8 gives Chinese

    # Cleanups, not tearDown: they run when setUp fails half-way too.
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrovane-cli-", dir=self.work_parent)
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.served = os.path.join(self.work, "served")
        self.program = os.path.join(self.work, "program")
        self.downloads = os.path.join(self.work, "downloads")
        self.env = samplegame.isolated_environment(os.path.join(self.work, "runtime"), self.lang)
        self.tasks = samplegame.make_files(self.served, self.files, self.installer_script)
        self.server = samplegame.FileServer(self.served)
        # The server in use at the end: a test may start another.
        self.addCleanup(lambda: self.server.stop())
        samplegame.make_program_folder(
            self.program,
            BIN,
            samplegame.manifest(self.server, self.tasks, query=self.query),
            cli=self.cli,
        )

    def command(self, *extra):
        return [os.path.join(self.program, "ferrovane-cli"), "--dir", self.downloads, *extra]

    def run_cli(self, *extra, timeout=120):
        return subprocess.run(
            self.command(*extra),
            env=self.env,
            capture_output=True,
            text=True,
            timeout=timeout,
            stdin=subprocess.DEVNULL,
        )

    def start_cli(self, *extra):
        return subprocess.Popen(
            self.command(*extra),
            env=self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            stdin=subprocess.DEVNULL,
        )

    def wait_for_partial(self, name, minimum_bytes, timeout=30):
        partial = os.path.join(self.downloads, name + ".ttd")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(partial) and os.path.getsize(partial) >= minimum_bytes:
                return
            time.sleep(0.05)
        self.fail("no partial file for %s" % name)

    def installer_runs(self, expected=0):
        return samplegame.installer_runs(self.downloads, expected)

    def assert_all_files_correct(self):
        for name, _, md5, _ in self.tasks:
            self.assertEqual(samplegame.md5_of(os.path.join(self.downloads, name)), md5, name)
            self.assertFalse(os.path.exists(os.path.join(self.downloads, name + ".ttd")), name)

    def reg_db(self):
        return samplegame.dump(BIN, self.program)["reg.db"]

    def file_server(self, what, body=None):
        """GET (or POST `body` to) the file server's own path `what`: "_stats", "_control"."""
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            self.server.url(what),
            data=data,
            method="POST" if data else "GET",
            headers={"Content-Type": "application/json"},
        )
        with opener.open(request, timeout=10) as answer:
            return json.loads(answer.read() or b"null")


class DownloadEverything(CliTest):
    def test_downloads_everything_starts_the_installer_once_and_a_second_run_finds_it_complete(
        self,
    ):
        early = self.run_cli("setup")
        self.assertEqual(early.returncode, 2, early.stdout + early.stderr)
        self.assertIn("not every file is downloaded yet", early.stderr)
        self.assertEqual(self.installer_runs(), [])

        first = self.run_cli("--limit", "unlimited")
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assert_all_files_correct()
        self.assertNotIn("\r", first.stdout, "quiet lines when not on a terminal")
        self.assertIn("download complete", first.stdout)
        self.assertIn("Average download speed: ", first.stdout)
        self.assertIn("version 1.0.0\n", first.stdout)
        final_list = [
            line
            for line in first.stdout.split("download complete")[1].splitlines()
            if line.startswith("File ")
        ]
        self.assertEqual(len(final_list), len(self.tasks))
        for line in final_list:
            self.assertTrue(
                line.endswith("100.0%\tDownload complete"),
                "the list after the last booking: " + line,
            )

        reg = self.reg_db()
        statuses = [task["task_status"] for task in reg["tasks"]]
        self.assertEqual(statuses, [0] * len(self.tasks))
        session = reg["common"]["session_id"]
        self.assertEqual(len(session), 32)
        self.assertEqual(
            self.installer_runs(expected=1),
            ["/source xiazaiqi /guid " + session],
            "no /uin without a login",
        )

        second = self.run_cli()
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIn("every file is already complete", second.stdout)
        self.assertNotIn("downloading into", second.stdout)
        time.sleep(1)
        self.assertEqual(
            len(self.installer_runs()), 1, "nothing downloaded in the second run: no installer"
        )

        on_demand = self.run_cli("setup")
        self.assertEqual(on_demand.returncode, 0, on_demand.stderr)
        self.assertIn("starting the installer", on_demand.stdout)
        self.assertNotIn("downloading into", on_demand.stdout)
        self.assertEqual(len(self.installer_runs(expected=2)), 2, "setup starts it on demand")

        # Another, empty folder named at start: its own state, never the
        # complete one of the folder before (runs a few times: the latest
        # version's answer once raced the change of folder).
        complete_folder = self.downloads
        for attempt in range(3):
            self.downloads = os.path.join(self.work, "empty-%d" % attempt)
            elsewhere = self.run_cli("--limit", "unlimited")
            self.assertEqual(elsewhere.returncode, 0, elsewhere.stderr)
            self.assertNotIn("every file is already complete", elsewhere.stdout)
            self.assertIn("download complete", elsewhere.stdout)
            self.assert_all_files_correct()
        self.downloads = complete_folder


def mode_of(path):
    return os.lstat(path).st_mode & 0o7777


class WhatTheProgramMakesAndStarts(CliTest):
    """Files and folders the program makes are the player's alone whatever the
    umask; the installer starts with the standard streams only and default
    signals, though the program holds sockets and ignores SIGPIPE."""

    files = [("game.pak1", 2 * MiB), ("readme.txt", 1000)]
    # The test build with a QoS service holds its report's UDP socket for the
    # whole run: a socket the installer must not inherit. Whether the program
    # still holds it when the installer looks depends on how far its exit has
    # come, so the inheritance itself is proven by ProcessLauncherTest, with a
    # socket open for certain.
    cli = samplegame.STANDIN_CLI
    installer_script = """#!/bin/sh
here="$PWD"
grep -E '^Sig(Blk|Ign):' /proc/self/status > "$here/installer-signals.txt"
ls -l /proc/self/fd > "$here/installer-fds.tmp"
mv "$here/installer-fds.tmp" "$here/installer-fds.txt"
"""

    def setUp(self):
        super().setUp()
        self.env["FERROVANE_TEST_QOS_HOST"] = "localhost"
        self.env["FERROVANE_TEST_QOS_PORT"] = str(LOOPBACK_DISCARD_PORT)

    def read_when_there(self, name, timeout=10):
        path = os.path.join(self.downloads, name)
        deadline = time.monotonic() + timeout
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(path) as f:
            return f.read()

    @staticmethod
    def open_fds(listing):
        """The descriptors of an `ls -l /proc/PID/fd` listing, without the one
        ls reads the folder with."""
        fds = {}
        for line in listing.splitlines():
            if " -> " in line and not line.endswith("/fd"):
                left, target = line.split(" -> ", 1)
                fds[left.split()[-1]] = target
        return fds

    def test_modes_under_any_umask_and_a_clean_installer_start(self):
        for umask in (0o022, 0o077):
            with self.subTest(umask=oct(umask)):
                for leftover in ("Logs", os.path.join("Database", "reg.db")):
                    path = os.path.join(self.program, leftover)
                    shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else (
                        os.path.exists(path) and os.remove(path)
                    )
                shutil.rmtree(self.downloads, ignore_errors=True)
                shipped = mode_of(os.path.join(self.program, "Database", "conf.db"))
                run = subprocess.run(
                    self.command("--limit", "unlimited"),
                    env=self.env,
                    capture_output=True,
                    text=True,
                    timeout=120,
                    stdin=subprocess.DEVNULL,
                    preexec_fn=lambda: os.umask(umask),
                )
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                logs = os.path.join(self.program, "Logs")
                self.assertEqual(mode_of(logs), 0o700)
                log_files = [
                    name
                    for name in os.listdir(logs)
                    if not os.path.islink(os.path.join(logs, name))
                ]
                self.assertTrue(any(".log." in name for name in log_files), log_files)
                for name in log_files:
                    self.assertEqual(mode_of(os.path.join(logs, name)), 0o600, name)
                self.assertEqual(mode_of(os.path.join(self.program, "Database", "reg.db")), 0o600)
                self.assertEqual(
                    mode_of(os.path.join(self.program, "Database", "conf.db")),
                    shipped,
                    "the publisher's file keeps its mode",
                )

                # A script is started from the descriptor its bytes were
                # verified from: its interpreter reads it as descriptor 3.
                installer_fds = self.open_fds(self.read_when_there("installer-fds.txt"))
                installer = os.path.join(self.downloads, samplegame.INSTALLER_NAME)
                self.assertEqual(installer_fds.pop("3", None), installer, installer_fds)
                self.assertEqual(sorted(installer_fds), ["0", "1", "2"], installer_fds)
                signals = dict(
                    line.split(":")
                    for line in self.read_when_there("installer-signals.txt").splitlines()
                )
                self.assertEqual(int(signals["SigBlk"], 16), 0)
                ignored = int(signals["SigIgn"], 16)
                self.assertFalse(ignored & (1 << (signal.SIGPIPE - 1)), "SIGPIPE at its default")
                glibc_internal = (1 << 31) | (
                    1 << 32
                )  # glibc's posix_spawn leaves its own two ignored
                self.assertEqual(ignored & ~glibc_internal, 0, hex(ignored))


class OlderRunsMadePrivate(CliTest):
    """A data folder an older run left open (folders 0755, files 0644) is made
    private at the next start: what the program made becomes 0700/0600; the
    player's own files there, a link among the logs and the publisher's
    files beside a program of its own keep their modes."""

    files = [("game.pak1", 64 * 1024), ("readme.txt", 1000)]

    @staticmethod
    def open_up(folder):
        """Every folder under `folder` 0755, every file 0644, as an older run
        under the usual umask left them."""
        os.chmod(folder, 0o755)
        for root, folders, names in os.walk(folder):
            for name in folders:
                os.chmod(os.path.join(root, name), 0o755)
            for name in names:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o644)

    def plant_players_files(self, data):
        """A file of the player's in the data folder and one outside that a
        link among the logs points at."""
        notes = os.path.join(data, "notes.txt")
        outside = os.path.join(self.work, "players-file.txt")
        for path in (notes, outside):
            with open(path, "w") as f:
                f.write("mine\n")
            os.chmod(path, 0o644)
        os.symlink(outside, os.path.join(data, "Logs", "Ferrovane.old-run.log"))
        return notes, outside

    def test_an_installed_copys_data_folder(self):
        with open(os.path.join(self.program, "ferrovane.installed"), "w"):
            pass
        self.env["XDG_DATA_HOME"] = os.path.join(self.work, "data-home")
        data = os.path.join(self.env["XDG_DATA_HOME"], "ferrovane")
        first = self.run_cli("--limit", "unlimited")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.open_up(data)
        notes, outside = self.plant_players_files(data)
        own_files = [
            os.path.join("Database", name) for name in ("reg.db", "conf.db", "conf.db.shipped")
        ]
        own_files += [
            os.path.join("Logs", name)
            for name in os.listdir(os.path.join(data, "Logs"))
            if not os.path.islink(os.path.join(data, "Logs", name))
        ]
        self.assertTrue(any(".log." in name for name in own_files), own_files)
        for path in own_files:
            self.assertEqual(mode_of(os.path.join(data, path)), 0o644, path)

        again = self.run_cli()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn("every file is already complete", again.stdout, "the state survived")
        for folder in ("", "Database", "Logs"):
            self.assertEqual(mode_of(os.path.join(data, folder)), 0o700, "folder " + folder)
        for path in own_files:
            self.assertEqual(mode_of(os.path.join(data, path)), 0o600, path)
        self.assertEqual(mode_of(notes), 0o644, "the player's own file")
        self.assertEqual(mode_of(outside), 0o644, "the link was not followed")

    def test_a_program_folder_of_its_own(self):
        first = self.run_cli("--limit", "unlimited")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.open_up(os.path.join(self.program, "Database"))
        self.open_up(os.path.join(self.program, "Logs"))
        notes, outside = self.plant_players_files(self.program)

        again = self.run_cli()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(mode_of(os.path.join(self.program, "Database", "reg.db")), 0o600)
        logs = os.path.join(self.program, "Logs")
        for name in os.listdir(logs):
            if name.startswith("Ferrovane.") and not os.path.islink(os.path.join(logs, name)):
                self.assertEqual(mode_of(os.path.join(logs, name)), 0o600, name)
        # Beside the program, Database/, conf.db, Logs/ and the filter may be the publisher's.
        for path, mode in (
            ("Database", 0o755),
            (os.path.join("Database", "conf.db"), 0o644),
            ("Logs", 0o755),
            (os.path.join("Logs", "LogConfig.cfg"), 0o644),
        ):
            self.assertEqual(mode_of(os.path.join(self.program, path)), mode, path)
        self.assertEqual(mode_of(notes), 0o644, "the player's own file")
        self.assertEqual(mode_of(outside), 0o644, "the link was not followed")


class FallbackLockFolder(CliTest):
    """Without XDG_RUNTIME_DIR the lock lives in the user's cache folder
    (~/.cache/ferrovane/run), where nobody else can create a name first: a
    /tmp/ferrovane-<uid> that another user made (the lock folder of older
    versions) stops nothing and is left as it is. A lock folder in the cache
    that is not the user's alone is refused as it is, or made private when
    nobody else could have put anything in it. Runs in a private mount
    namespace with its own /tmp (root and unshare needed)."""

    files = [("readme.txt", 1000)]
    work_parent = "/var/tmp"  # outside the /tmp the namespace replaces

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a private /tmp and folders of another owner")
        self.env.pop("XDG_RUNTIME_DIR")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.env["HOME"] = self.home
        self.env.pop("XDG_CACHE_HOME", None)
        self.lock_folder = os.path.join(self.home, ".cache", "ferrovane", "run")

    def run_with_private_tmp(self, prepare, shown):
        """Runs the program after `prepare` in a /tmp of its own. Returns the
        run and what became of the folder `shown` (in that /tmp): its mode
        and owner ("700 0"), and its entries."""
        script = (
            'mount -t tmpfs none /tmp && %s && "$@"; status=$?; '
            'echo "folder: $(stat -c "%%a %%u" %s) [$(ls -A %s | tr "\\n" " ")]"; exit $status'
        ) % (prepare, shown, shown)
        run = subprocess.run(
            [
                "unshare",
                "--mount",
                "--propagation",
                "private",
                "sh",
                "-c",
                script,
                "sh",
                *self.command(),
            ],
            env=self.env,
            capture_output=True,
            text=True,
            timeout=120,
            stdin=subprocess.DEVNULL,
        )
        shown_line = [line for line in run.stdout.splitlines() if line.startswith("folder: ")][-1]
        mode, entries = shown_line[len("folder: ") :].split(" [")
        return run, mode, entries.rstrip("]").split()

    def test_another_users_folder_in_tmp_stops_nothing(self):
        folder = "/tmp/ferrovane-%d" % os.getuid()
        cases = [
            (
                "another user's",
                "mkdir -m 0700 %s && chown 65534 %s" % (folder, folder),
                "700 65534",
            ),
            (
                "open to everybody, another user's",
                "mkdir -m 0777 %s && chown 65534 %s" % (folder, folder),
                "777 65534",
            ),
            (
                "a link to another user's",
                "mkdir -m 0777 /tmp/x && chown 65534 /tmp/x && ln -s /tmp/x %s" % folder,
                "777 0",
            ),
        ]
        for name, prepare, after in cases:
            with self.subTest(name):
                shutil.rmtree(self.downloads, ignore_errors=True)
                shutil.rmtree(os.path.join(self.home, ".cache"), ignore_errors=True)
                run, mode, entries = self.run_with_private_tmp(prepare, folder)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual((mode, entries), (after, []), "neither chmodded nor used")
                self.assertIn("download complete", run.stdout)
                self.assert_all_files_correct()
                self.assertEqual(mode_of(self.lock_folder), 0o700)
                self.assertEqual(os.lstat(self.lock_folder).st_uid, os.getuid())
                self.assertEqual(
                    mode_of(os.path.join(self.home, ".cache")), 0o700, "made 0700 by the program"
                )

    def test_a_lock_folder_in_the_cache_that_is_not_private_is_refused_or_made_private(self):
        self.env["XDG_CACHE_HOME"] = os.path.join(self.work, "cache")
        folder = os.path.join(self.work, "cache", "ferrovane", "run")
        cases = [
            (
                "another user's",
                "mkdir -p -m 0700 %s && chown 65534 %s" % (folder, folder),
                4,
                "700 65534",
            ),
            (
                "others may write in it",
                "mkdir -p %s && chmod 0777 %s" % (folder, folder),
                4,
                "777 0",
            ),
            (
                "others may read it (an older mode)",
                "mkdir -p %s && chmod 0755 %s" % (folder, folder),
                0,
                "700 0",
            ),
        ]
        for name, prepare, status, after in cases:
            with self.subTest(name):
                shutil.rmtree(self.downloads, ignore_errors=True)
                shutil.rmtree(os.path.join(self.work, "cache"), ignore_errors=True)
                run, mode, entries = self.run_with_private_tmp(prepare, folder)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertEqual(mode, after)
                if status == 4:
                    self.assertIn("The lock folder " + folder, run.stderr)
                    self.assertIn("its lock folder is not private", run.stderr)
                    self.assertEqual(entries, [], "nothing created in it")
                    self.assertFalse(
                        os.path.exists(os.path.join(self.downloads, "readme.txt")),
                        "nothing downloaded",
                    )
                else:
                    self.assertTrue(all(entry.endswith(".lock") for entry in entries), entries)
                    self.assert_all_files_correct()


class QuitSignals(CliTest):
    """SIGINT and SIGTERM end the program within 2 s in every state."""

    files = [("big.pak", 6 * MiB)] + [("small%02d.pak" % i, 4000) for i in range(60)]

    @staticmethod
    def handles_quit_signals(process):
        """True once the program has its SIGINT handler (before that the
        signal's default action ends it: the program does not run yet)."""
        with open("/proc/%d/status" % process.pid) as f:
            caught = next(line for line in f if line.startswith("SigCgt:"))
        return int(caught.split()[1], 16) & (1 << (signal.SIGINT - 1)) != 0

    def wait_for_bytes(self, name, minimum_bytes):
        def partial_is_there():
            partial = os.path.join(self.downloads, name + ".ttd")
            return os.path.exists(partial) and os.path.getsize(partial) >= minimum_bytes

        return partial_is_there

    def small_files_done(self, count):
        def done():
            return (
                sum(
                    os.path.exists(os.path.join(self.downloads, "small%02d.pak" % i))
                    for i in range(60)
                )
                >= count
            )

        return done

    def test_a_signal_ends_the_program_within_two_seconds(self):
        cases = [
            ("while starting", "?throttle=1048576", (), None, signal.SIGINT),
            (
                "downloading",
                "?throttle=1048576",
                (),
                self.wait_for_bytes("big.pak", 512 * 1024),
                signal.SIGINT,
            ),
            (
                "the server stalls",
                "?stall=60&stall_after=300000",
                (),
                self.wait_for_bytes("big.pak", 1),
                signal.SIGTERM,
            ),
            (
                "between many small files",
                "",
                ("--limit", "unlimited"),
                self.small_files_done(5),
                signal.SIGTERM,
            ),
            (
                "downloading, hung up",
                "?throttle=1048576",
                (),
                self.wait_for_bytes("big.pak", 512 * 1024),
                signal.SIGHUP,
            ),
        ]
        for state, query, extra, ready, signal_number in cases:
            with self.subTest(state=state):
                if state == "between many small files":
                    files = [task for task in self.tasks if task[0] != "big.pak"]
                else:
                    files = self.tasks
                shutil.rmtree(self.downloads, ignore_errors=True)
                samplegame.make_program_folder(
                    self.program, BIN, samplegame.manifest(self.server, files, query=query)
                )
                process = self.start_cli(*extra)
                deadline = time.monotonic() + 30
                while not self.handles_quit_signals(process) and time.monotonic() < deadline:
                    time.sleep(0.001)
                while ready and not ready() and time.monotonic() < deadline:
                    time.sleep(0.02)
                if state == "the server stalls":
                    time.sleep(1)  # the engine now waits in the stall
                sent = time.monotonic()
                process.send_signal(signal_number)
                out, err = process.communicate(timeout=30)
                elapsed = time.monotonic() - sent
                self.assertEqual(process.returncode, 130, out + err)
                self.assertLess(elapsed, 2.0, out + err)
                self.assertEqual(self.installer_runs(), [])


class Interruptions(CliTest):
    files = [("big.pak", 6 * MiB), ("small.pak", 1 * MiB)]
    query = "?throttle=1048576"

    def test_sigkill_in_the_middle_of_a_file_resumes_from_the_partial_file(self):
        process = self.start_cli()
        self.wait_for_partial("big.pak", 1 * MiB)
        process.kill()
        process.communicate()
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "big.pak")))

        again = self.run_cli("--limit", "unlimited")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("partly done", again.stdout, "the .ttd makes the file's state 2")
        self.assert_all_files_correct()
        self.assertEqual(len(self.installer_runs(expected=1)), 1)

    def test_sigterm_leaves_through_the_exit_path_and_saves_progress(self):
        process = self.start_cli()
        self.wait_for_partial("big.pak", 1 * MiB)
        time.sleep(1.5)  # a progress report or two reach the configuration
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 130, err)
        big = self.reg_db()["tasks"][0]
        self.assertEqual(big["task_status"], 2)
        self.assertGreater(big["download_size"], 0, "progress was saved on the way out")
        self.assertEqual(self.installer_runs(), [])


class HangUpAndCrash(CliTest):
    """The terminal closed during a download: the program saves and exits as
    on SIGTERM, and the next start continues the file. A crash (SIGQUIT)
    writes no core: the program keeps its memory out of core files (and from
    the user's other programs) from its start, before any secret is read."""

    files = [("big.pak", 6 * MiB), ("small.pak", 1 * MiB)]
    query = "?throttle=1048576"

    @staticmethod
    def end(process):
        """A program a failed check left running is ended."""
        if process.returncode is None and process.poll() is None:
            process.kill()
            process.wait()

    def test_the_terminal_closing_saves_and_the_next_start_continues(self):
        master, slave = pty.openpty()

        def own_terminal():  # the pty becomes the program's controlling terminal
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        process = subprocess.Popen(
            self.command(),
            env=self.env,
            stdin=slave,
            stdout=slave,
            stderr=slave,
            preexec_fn=own_terminal,
        )
        self.addCleanup(self.end, process)
        os.close(slave)
        # The progress line on the terminal: the progress is booked by now.
        shown = b""
        deadline = time.monotonic() + 60
        percent = re.compile(rb"\s(\d+\.\d)%")
        while time.monotonic() < deadline:
            readable, _, _ = select.select([master], [], [], 0.5)
            if readable:
                try:
                    shown = (shown + os.read(master, 4096))[-8192:]
                except OSError:
                    break
            values = [float(value) for value in percent.findall(shown)]
            if values and max(values) >= 15.0:
                break
        else:
            self.fail("no progress on the terminal: %r" % shown[-400:])
        os.close(master)  # the terminal is gone: SIGHUP
        self.assertEqual(process.wait(timeout=30), 130)
        big = self.reg_db()["tasks"][0]
        self.assertEqual(big["task_status"], 2)
        self.assertGreater(big["download_size"], 0, "progress was saved on the way out")
        self.assertEqual(self.installer_runs(), [])

        self.file_server("_control", {"reset_stats": True})
        again = self.run_cli("--limit", "unlimited")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("partly done", again.stdout)
        self.assert_all_files_correct()
        fetched = self.file_server("_stats")["/big.pak"]["bytes"]
        self.assertLessEqual(
            fetched, 6 * MiB - big["download_size"] + MiB, "continued, not fetched again"
        )

    def test_a_crash_writes_no_core(self):
        scratch = os.path.join(self.work, "scratch")
        os.makedirs(scratch)
        # This machine writes cores where the test looks: a shell that quits
        # leaves one (with a pipe in kernel.core_pattern the bit says so too).
        control = subprocess.Popen(
            ["sh", "-c", "kill -QUIT $$"], cwd=scratch, preexec_fn=samplegame.with_core_files
        )
        machine_writes_cores = os.WCOREDUMP(samplegame.wait_status(control))
        for core in glob.glob(os.path.join(scratch, "core*")):
            os.remove(core)
        sleeper = subprocess.Popen(samplegame.UNTRACED + ["sleep", "60"])
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        self.assertTrue(
            samplegame.memory_readable(sleeper.pid), "the probe reads an ordinary process's memory"
        )

        process = subprocess.Popen(
            samplegame.UNTRACED + self.command(),
            cwd=scratch,
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            preexec_fn=samplegame.with_core_files,
        )
        self.addCleanup(self.end, process)
        self.wait_for_partial("big.pak", 256 * 1024)
        self.assertFalse(samplegame.memory_readable(process.pid), "PR_SET_DUMPABLE 0")
        process.send_signal(signal.SIGQUIT)
        status = samplegame.wait_status(process)
        self.assertEqual(process.returncode, -signal.SIGQUIT)
        self.assertFalse(os.WCOREDUMP(status), "no core dumped")
        self.assertEqual(os.listdir(scratch), [])
        if not machine_writes_cores:
            print(
                "this machine writes no core files (kernel.core_pattern: %s): the flag alone was checked"
                % open("/proc/sys/kernel/core_pattern").read().strip()
            )


class BadInput(CliTest):
    files = [("a.pak", 1000)]

    def test_help_and_bad_arguments(self):
        shown = subprocess.run(
            [os.path.join(self.program, "ferrovane-cli"), "--help"],
            capture_output=True,
            text=True,
            env=self.env,
        )
        self.assertEqual(shown.returncode, 0)
        self.assertIn("p pause, c continue, f file states", shown.stdout)
        self.assertIn("ferrovane-cli setup", shown.stdout)
        for arguments in (
            ["--bogus"],
            ["--limit", "0"],
            ["--limit", "fast"],
            ["--dir"],
            ["setup", "setup"],
            ["setup", "--limit", "100"],
        ):
            refused = subprocess.run(
                [os.path.join(self.program, "ferrovane-cli"), *arguments],
                capture_output=True,
                text=True,
                env=self.env,
            )
            self.assertEqual(refused.returncode, 64, arguments)
            self.assertIn("Usage:", refused.stderr)

    def test_control_characters_from_the_configuration_are_shown_escaped(self):
        manifest = samplegame.manifest(self.server, self.tasks)
        for task in manifest["tasks"]:
            task["version_id"] = "1.0\x1b]0;owned\x07"
        manifest["common"]["game_version"] = manifest["tasks"][0]["version_id"]
        samplegame.make_program_folder(self.program, BIN, manifest)
        result = self.run_cli("--limit", "unlimited")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("version 1.0\\x1B]0;owned\\x07\n", result.stdout)
        self.assertNotIn("\x1b", result.stdout + result.stderr)
        self.assertNotIn("\x07", result.stdout + result.stderr)

    def test_a_download_folder_that_cannot_be_made_is_a_clear_error(self):
        blocker = os.path.join(self.work, "a-file")
        open(blocker, "w").close()
        result = subprocess.run(
            [os.path.join(self.program, "ferrovane-cli"), "--dir", os.path.join(blocker, "x")],
            capture_output=True,
            text=True,
            env=self.env,
        )
        self.assertEqual(result.returncode, 3)
        self.assertIn("cannot use", result.stderr)


class FileTheServerDoesNotHave(CliTest):
    def test_the_run_ends_as_a_failure_and_the_installer_waits(self):
        os.remove(os.path.join(self.served, "game.pak2"))
        result = self.run_cli("--limit", "unlimited")
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn("download ended: 1 files could not be downloaded", result.stderr)
        self.assertNotIn("download complete", result.stdout)
        statuses = {task["file_name"]: task["task_status"] for task in self.reg_db()["tasks"]}
        self.assertEqual(statuses.pop("game.pak2"), 5, "booked as missing on the server")
        self.assertEqual(set(statuses.values()), {0}, "the others downloaded")
        self.assertEqual(samplegame.installer_runs(self.downloads, 0, grace=1), [])
        # A later start with the file back on the server finishes and installs.
        samplegame.make_files(self.served, self.files, self.installer_script)
        again = self.run_cli("--limit", "unlimited")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assert_all_files_correct()
        self.assertEqual(len(self.installer_runs(expected=1)), 1)


class BrokenSetup(CliTest):
    """Where nothing can be done: a clear message, a non-zero exit, no hang."""

    files = [("a.pak", 1 << 20)]

    def test_missing_configuration_or_engine(self):
        cases = [
            ("Database", "no game configuration"),
            ("libNimbraDL.so", "cannot load the download engine"),
        ]
        for removed, message in cases:
            with self.subTest(removed=removed):
                path = os.path.join(self.program, removed)
                backup = path + ".away"
                os.rename(path, backup)
                try:
                    result = self.run_cli(timeout=60)
                finally:
                    os.rename(backup, path)
                self.assertEqual(result.returncode, 4, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
        self.assertEqual(
            self.run_cli("--limit", "unlimited").returncode, 0, "the folder works once whole again"
        )

    def test_a_bad_address_or_an_unreachable_server_ends_with_a_message(self):
        manifest = samplegame.manifest(self.server, self.tasks)
        manifest["tasks"][0]["url"] = "htp://no such host/a.pak"
        samplegame.make_program_folder(self.program, BIN, manifest)
        started = time.monotonic()
        result = self.run_cli(timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("keeps failing", result.stderr)
        self.assertIn(
            "retrying a.pak", result.stdout, "the same file comes again, and the text says so"
        )
        self.assertNotIn("next file", result.stdout)
        self.assertLess(time.monotonic() - started, 30)

    def test_an_unreachable_server_is_waited_for_and_the_run_goes_on_when_it_returns(self):
        port = self.server.port
        self.server.stop()  # nothing listens: every connection is refused
        process = self.start_cli()
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(process.stdout), daemon=True)
        reader.start()
        try:
            deadline = time.monotonic() + 20
            while not any("waiting for the network" in line for line in lines):
                self.assertLess(time.monotonic(), deadline, "".join(lines))
                self.assertIsNone(process.poll(), "".join(lines))
                time.sleep(0.1)
            time.sleep(10)  # longer than every retry the engine would spend on errors
            self.assertIsNone(process.poll(), "still waiting, not ended with an error")
            self.server = samplegame.FileServer(self.served, port=port)
            process.wait(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        reader.join(timeout=5)
        errors = process.stderr.read()
        self.assertEqual(process.returncode, 0, "".join(lines) + errors)
        self.assertIn("the network is back", "".join(lines))
        self.assertNotIn("failed", "".join(lines))
        self.assert_all_files_correct()


class DiskFull(CliTest):
    files = [("huge.pak", 8 * MiB)]
    lang = "C.UTF-8"  # the program's Chinese as it stands

    def test_a_disk_too_small_is_said_before_anything_is_fetched(self):
        if shutil.which("unshare") is None or os.geteuid() != 0:
            self.skipTest("needs unshare and root for a small private file system")
        # A 2 MiB tmpfs in a mount namespace of the program's own. The room is
        # checked first: both sizes, the folder's exit status, nothing fetched.
        # (A disk that fills up during the download: test_storage.DiskFillsUp.)
        script = (
            'mount -t tmpfs -o size=2m tmpfs "$1" && "$2" --dir "$1" --limit unlimited; '
            'status=$?; ls -A "$1"; exit $status'
        )
        small = os.path.join(self.work, "small-disk")
        os.makedirs(small)
        result = subprocess.run(
            [
                "unshare",
                "-m",
                "sh",
                "-c",
                script,
                "sh",
                small,
                os.path.join(self.program, "ferrovane-cli"),
            ],
            capture_output=True,
            text=True,
            env=self.env,
            timeout=120,
        )
        if "mount:" in result.stderr:
            self.skipTest("cannot mount here: " + result.stderr.strip())
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertRegex(result.stderr, r"磁盘空间不足：还需要 [\d.]+M，可用 [\d.]+[KM]")
        self.assertNotIn("全部下载完成", result.stdout)
        self.assertFalse(
            [line for line in result.stdout.splitlines() if line.startswith("huge.pak")],
            "nothing written: " + result.stdout,
        )


if __name__ == "__main__":
    unittest.main()
