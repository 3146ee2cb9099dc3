"""ferrovane-cli against a hostile file server, a second program and crashes:
nothing wrong is ever booked complete, the installer runs once per finished
download, and every run ends.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import glob
import json
import os
import random
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
import urllib.request

from test_cli import BIN, CliTest, MiB, samplegame


def statuses(reg):
    return {task["file_name"]: task["task_status"] for task in reg["tasks"]}


class HostileServer(CliTest):
    """The installer script is served with one fault at a time. Whatever the
    server does, a wrong installer is never kept under its name, never booked
    complete and never started; answers that only fail for a moment end in a
    complete, correct download."""

    files = [("data.pak", 256 * 1024)]

    # (fault on the installer's URL, the download ends complete)
    cases = [
        ("short_length=100", False),  # Content-Length below the file
        (
            "long_length=100",
            True,
        ),  # Content-Length above the body, then a close: the bytes are verified
        ("http10_cut=200", False),  # HTTP/1.0 body cut short
        ("gzip=1", False),  # compressed body nobody asked for
        ("endless=1", False),  # a body that never ends
        ("corrupt=1&nodigest=1", False),  # wrong bytes, no digest from the server
        ("redirect_to=file:///etc/passwd", False),
        ("status=503&times=3", True),  # a short burst of server errors
        ("drop_after=100&times=2", True),  # two cut connections
    ]

    def run_case(self, fault):
        work = os.path.join(self.work, fault.replace("=", "-").replace("&", "+").replace("/", "_"))
        program = os.path.join(work, "program")
        downloads = os.path.join(work, "downloads")
        env = samplegame.isolated_environment(os.path.join(work, "runtime"), "en_US.UTF-8")
        manifest = samplegame.manifest(self.server, self.tasks)
        manifest["tasks"][-1]["url"] += "?" + fault
        samplegame.make_program_folder(program, BIN, manifest)
        command = [
            os.path.join(program, "ferrovane-cli"),
            "--dir",
            downloads,
            "--limit",
            "unlimited",
        ]
        process = subprocess.Popen(
            command,
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            stdin=subprocess.DEVNULL,
        )
        return program, downloads, process

    def test_every_lie_ends_in_its_sound_outcome(self):
        runs = [(fault, complete, *self.run_case(fault)) for fault, complete in self.cases]
        installer_md5 = self.tasks[-1][2]
        for fault, complete, program, downloads, process in runs:
            with self.subTest(fault=fault):
                try:
                    out, err = process.communicate(timeout=150)
                except subprocess.TimeoutExpired:
                    process.kill()
                    out, err = process.communicate()
                    self.fail("still running after 150 s: " + out[-2000:] + err[-2000:])
                installer = os.path.join(downloads, samplegame.INSTALLER_NAME)
                state = statuses(samplegame.dump(BIN, program)["reg.db"])
                log = os.path.join(downloads, samplegame.INSTALLER_LOG)
                if complete:
                    self.assertEqual(process.returncode, 0, out + err)
                    self.assertEqual(samplegame.md5_of(installer), installer_md5)
                    self.assertTrue(os.path.exists(log), "the installer was started")
                else:
                    self.assertNotEqual(process.returncode, 0, out + err)
                    self.assertNotEqual(
                        state[samplegame.INSTALLER_NAME], 0, "never booked complete"
                    )
                    if os.path.exists(installer):
                        self.assertEqual(
                            samplegame.md5_of(installer), installer_md5, "no wrong final file"
                        )
                    self.assertFalse(os.path.exists(log), "a wrong installer is never started")
                    leftovers = glob.glob(os.path.join(downloads, "*.ttd"))
                    for partial in leftovers:
                        self.assertLessEqual(os.path.getsize(partial), 1 * MiB, "no disk filled")


def server_stats(server):
    """Requests and body bytes the file server sent, per path."""
    with urllib.request.urlopen(server.url("/_stats"), timeout=5) as answer:
        return json.loads(answer.read())


def folder_listing(folder):
    """Every entry below `folder` with its kind and, for files, its digest."""
    listing = {}
    for root, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(root, name)
            info = os.lstat(path)
            digest = samplegame.md5_of(path) if stat.S_ISREG(info.st_mode) else None
            listing[os.path.relpath(path, folder)] = (stat.S_IFMT(info.st_mode), digest)
    return listing


class BoundedFiles(CliTest):
    """Servers that would have a file written or fetched without end. Each
    such file ends with its error within its bound, a line names it, and the
    other files complete; the run ends as a failure, so the installer waits.
    The bytes the server sent for each file are recorded and checked."""

    files = [
        ("a.pak", 256 * 1024),
        ("huge.pak", MiB),
        ("cut.pak", 2 * MiB),
        ("past.pak", MiB),
        ("endless.pak", MiB),
        ("z.pak", 256 * 1024),
    ]
    # file: (fault, the size conf.db lists (None: the file's own), most bytes the server may send)
    hostile = {
        "huge.pak": ("length=%d" % (1 << 50), 0, 16 * MiB),  # refused before a byte: beyond the cap
        "cut.pak": ("grow_cut=65536", None, 21 * 65536),  # six answers, each cut 64 KiB later
        "past.pak": ("past_total=1", None, 16 * MiB),  # a range that ends past its total
        "endless.pak": ("endless=1", None, 16 * MiB + MiB),  # no byte past the listed size
    }

    def manifest_with_faults(self):
        manifest = samplegame.manifest(self.server, self.tasks)
        for task in manifest["tasks"]:
            if task["save_name"] in self.hostile:
                fault, listed, _ = self.hostile[task["save_name"]]
                task["url"] += "?" + fault
                if listed is not None:
                    task["file_size"] = listed
        return manifest

    def test_each_file_ends_within_its_bound_and_the_others_complete(self):
        samplegame.make_program_folder(self.program, BIN, self.manifest_with_faults())
        result = self.run_cli("--limit", "unlimited", timeout=180)
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 2, output)
        self.assertIn(
            "download ended: %d files could not be downloaded" % len(self.hostile), result.stderr
        )
        for name in self.hostile:
            self.assertIn(name + " could not be downloaded: ", result.stderr)
            self.assertFalse(os.path.exists(os.path.join(self.downloads, name)), name)
        self.assertIn("sent more than its download bound", result.stderr)
        self.assertIn(
            "endless.pak could not be downloaded: The server's size and the bytes received differ",
            result.stderr,
        )
        stats = server_stats(self.server)
        for name, (fault, _, most) in self.hostile.items():
            sent = stats.get("/" + name, {}).get("bytes", 0)
            print(
                "%s (%s): the server sent %d bytes in %d answers"
                % (name, fault, sent, stats.get("/" + name, {}).get("requests", 0))
            )
            self.assertLessEqual(sent, most, name)
        self.assertLessEqual(stats["/cut.pak"]["requests"], 6, "a growing cut costs six answers")
        for name, _, md5, _ in self.tasks:
            if name not in self.hostile:
                self.assertEqual(samplegame.md5_of(os.path.join(self.downloads, name)), md5, name)
        state = statuses(self.reg_db())
        self.assertEqual(
            {name: state[name] for name in self.hostile},
            {name: 3 for name in self.hostile},
            "booked failed",
        )
        self.assertEqual(self.installer_runs(), [])
        leftovers = glob.glob(os.path.join(self.downloads, "*.ttd"))
        self.assertEqual(sum(os.path.getsize(p) for p in leftovers) <= 2 * MiB, True, leftovers)

    def test_a_file_of_unknown_size_never_fills_the_disk(self):
        if shutil.which("unshare") is None or os.geteuid() != 0:
            self.skipTest("needs unshare and root for a small private file system")
        manifest = samplegame.manifest(self.server, self.tasks)
        for task in manifest["tasks"]:
            if task["save_name"] == "endless.pak":
                task["url"] += "?endless=1"
                task["file_size"] = 0
        samplegame.make_program_folder(self.program, BIN, manifest)
        # A 64 MiB file system of the program's own (its reserve: 4 MiB). The
        # free space is sampled while the program runs; the digests of what
        # it holds are listed at the end, before the file system goes.
        script = r"""
mount -t tmpfs -o size=64m tmpfs "$1" || exit 90
( while :; do df -B1 --output=avail "$1" | tail -n 1; sleep 0.05; done ) > "$3" 2>/dev/null &
sampler=$!
"$2" --dir "$1" --limit unlimited
status=$?
kill $sampler
cd "$1" && md5sum *.pak install.sh 2>/dev/null
ls -a "$1"
exit $status
"""
        small = os.path.join(self.work, "small-disk")
        samples = os.path.join(self.work, "free-space")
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
                samples,
            ],
            capture_output=True,
            text=True,
            env=self.env,
            timeout=180,
            stdin=subprocess.DEVNULL,
        )
        if result.returncode == 90:
            self.skipTest("cannot mount here: " + result.stderr.strip())
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 2, output)
        self.assertIn("endless.pak could not be downloaded: ", result.stderr)
        self.assertNotIn("not enough disk space", output, "the disk never filled")
        with open(samples) as f:
            least_free = min(int(line) for line in f if line.strip().isdigit())
        sent = server_stats(self.server)["/endless.pak"]["bytes"]
        print(
            "endless.pak: the server sent %d bytes; least free space seen %d bytes"
            % (sent, least_free)
        )
        self.assertGreaterEqual(least_free, 2 * MiB, "the reserve (4 MiB) stayed about free")
        self.assertGreater(sent, 32 * MiB, "the body was taken up to its bound")
        self.assertLessEqual(sent, 64 * MiB + 16 * MiB)
        for name, _, md5, _ in self.tasks:
            if name != "endless.pak":
                self.assertIn("%s  %s" % (md5, name), result.stdout, "the other files complete")
        self.assertNotIn("endless.pak.ttd", result.stdout, "its bytes were given back")


class PlantedNames(CliTest):
    """Names planted in the download folder: a link in place of a sub-folder
    of a save name, and a pipe, a link or a second hard link at a file's
    partial name. Nothing outside the folder is read or written, by a run or
    by a repair; only the files concerned fail, each named, and the others
    complete."""

    files = [
        ("a.pak", 64 * 1024),
        ("maps/m.pak", 64 * 1024),
        ("pipe.pak", 64 * 1024),
        ("link.pak", 64 * 1024),
        ("hard.pak", 64 * 1024),
        ("z.pak", 64 * 1024),
    ]

    def setUp(self):
        super().setUp()
        self.outside = os.path.join(self.work, "outside")
        os.makedirs(self.outside)
        self.victim = os.path.join(self.outside, "bashrc")
        with open(self.victim, "w") as f:
            f.write("export PATH=/usr/bin\n")

    def test_a_run_follows_no_planted_name_and_only_those_files_fail(self):
        os.makedirs(self.downloads)
        os.symlink(self.outside, os.path.join(self.downloads, "maps"))
        os.mkfifo(os.path.join(self.downloads, "pipe.pak.ttd"))
        os.symlink(self.victim, os.path.join(self.downloads, "link.pak.ttd"))
        os.link(self.victim, os.path.join(self.downloads, "hard.pak.ttd"))
        before = folder_listing(self.outside)
        result = self.run_cli("--limit", "unlimited")
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        planted = ["maps/m.pak", "pipe.pak", "link.pak", "hard.pak"]
        for name in planted:
            self.assertIn(
                name
                + " could not be downloaded: The finished file already exists and cannot be replaced",
                result.stderr,
            )
        self.assertIn("download ended: 4 files could not be downloaded", result.stderr)
        self.assertEqual(folder_listing(self.outside), before, "nothing outside the folder changed")
        for name, _, md5, _ in self.tasks:
            if name not in planted:
                self.assertEqual(samplegame.md5_of(os.path.join(self.downloads, name)), md5, name)
        state = statuses(self.reg_db())
        self.assertEqual({name: state[name] for name in planted}, {name: 3 for name in planted})
        self.assertTrue(
            stat.S_ISFIFO(os.lstat(os.path.join(self.downloads, "pipe.pak.ttd")).st_mode)
        )
        self.assertTrue(os.path.islink(os.path.join(self.downloads, "maps")), "left as it is")

    def test_a_repair_follows_no_link_in_place_of_a_sub_folder(self):
        first = self.run_cli("--limit", "unlimited")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        # The sub-folder swapped for a link to a folder holding a good copy
        # of the file: a check that followed it would call the file good.
        shutil.copy2(
            os.path.join(self.downloads, "maps", "m.pak"), os.path.join(self.outside, "m.pak")
        )
        os.rename(os.path.join(self.downloads, "maps"), os.path.join(self.work, "maps-moved"))
        os.symlink(self.outside, os.path.join(self.downloads, "maps"))
        before = folder_listing(self.outside)
        checked = self.run_cli("verify")
        self.assertEqual(checked.returncode, 2, checked.stdout + checked.stderr)
        self.assertIn("cannot be read: maps/m.pak\n", checked.stdout)
        repaired = self.run_cli("verify", "--repair", "--limit", "unlimited")
        self.assertEqual(repaired.returncode, 2, repaired.stdout + repaired.stderr)
        self.assertIn("maps/m.pak could not be downloaded: ", repaired.stderr)
        self.assertIn("repair ended: 1 files could not be downloaded", repaired.stderr)
        self.assertEqual(folder_listing(self.outside), before, "nothing outside the folder changed")
        self.assertEqual(statuses(self.reg_db())["maps/m.pak"], 3)


class TwoPrograms(CliTest):
    files = [("big.pak", 4 * MiB)]
    query = "?throttle=1048576"

    def test_a_second_program_on_the_same_program_folder_leaves_without_a_byte(self):
        first = self.start_cli()
        self.wait_for_partial("big.pak", 256 * 1024)
        other_env = samplegame.isolated_environment(
            os.path.join(self.work, "other-runtime"), self.lang
        )
        before = sorted(os.listdir(self.downloads))
        second = subprocess.run(
            self.command(),
            env=other_env,
            capture_output=True,
            text=True,
            timeout=60,
            stdin=subprocess.DEVNULL,
        )
        self.assertIn("already downloading this game", second.stdout + second.stderr)
        self.assertNotIn("downloading into", second.stdout)
        self.assertEqual(sorted(os.listdir(self.downloads)), before)
        out, err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, out + err)
        self.assert_all_files_correct()
        self.assertEqual(len(self.installer_runs(expected=1)), 1)

    def test_a_second_program_folder_on_the_same_downloads_stops_with_a_message(self):
        first = self.start_cli()
        self.wait_for_partial("big.pak", 256 * 1024)
        other_program = os.path.join(self.work, "program2")
        samplegame.make_program_folder(
            other_program, BIN, samplegame.manifest(self.server, self.tasks, query=self.query)
        )
        # This one speaks Chinese (C.UTF-8): the design's message as it stands.
        other_env = samplegame.isolated_environment(os.path.join(self.work, "other-runtime"))
        second = subprocess.run(
            [os.path.join(other_program, "ferrovane-cli"), "--dir", self.downloads],
            env=other_env,
            capture_output=True,
            text=True,
            timeout=60,
            stdin=subprocess.DEVNULL,
        )
        self.assertEqual(second.returncode, 2, second.stdout + second.stderr)
        self.assertIn("下载文件正被其他程序使用", second.stderr)
        out, err = first.communicate(timeout=120)
        self.assertEqual(first.returncode, 0, out + err)
        self.assert_all_files_correct()
        self.assertEqual(len(self.installer_runs(expected=1)), 1)


class CrashAtTheEnd(CliTest):
    files = [("a.pak", 1 * MiB)]

    def test_a_kill_as_the_installer_lands_still_starts_it_once(self):
        installer = os.path.join(self.downloads, samplegame.INSTALLER_NAME)
        process = self.start_cli("--limit", "unlimited")
        deadline = time.monotonic() + 60
        while not os.path.exists(installer) and time.monotonic() < deadline:
            time.sleep(0.001)
        process.kill()
        process.communicate()
        self.assertTrue(os.path.exists(installer))

        again = self.run_cli()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assert_all_files_correct()
        self.assertEqual(len(self.installer_runs(expected=1)), 1)
        third = self.run_cli()
        self.assertEqual(third.returncode, 0, third.stderr)
        time.sleep(1)
        self.assertEqual(len(self.installer_runs()), 1, "started once, not at every later run")

    def test_setup_on_demand(self):
        missing = self.run_cli("setup")
        self.assertEqual(missing.returncode, 2, missing.stdout + missing.stderr)
        self.assertEqual(self.installer_runs(), [])
        self.assertEqual(self.run_cli("--limit", "unlimited").returncode, 0)
        self.assertEqual(len(self.installer_runs(expected=1)), 1)
        again = self.run_cli("setup")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(len(self.installer_runs(expected=2)), 2, "the setup word always starts it")


class InstallerThatCannotStart(CliTest):
    """The installer's interpreter is missing at first (its start fails with
    the same bytes on disk), then there: the start stays owed until it
    succeeds, and then it is not owed any more."""

    files = [("a.pak", 64 * 1024)]

    def setUp(self):
        shell_folder = tempfile.mkdtemp(prefix="ferrovane-shell-")
        self.addCleanup(shutil.rmtree, shell_folder, True)
        self.shell = os.path.join(shell_folder, "sh")
        self.installer_script = samplegame.INSTALLER_SCRIPT.replace(
            "#!/bin/sh", "#!" + self.shell, 1
        )
        super().setUp()

    def test_a_start_that_fails_is_owed_to_the_next_run_and_no_later(self):
        first = self.run_cli("--limit", "unlimited")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assert_all_files_correct()
        self.assertEqual(self.installer_runs(), [])

        os.symlink("/bin/sh", self.shell)
        second = self.run_cli()
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertEqual(len(self.installer_runs(expected=1)), 1, "owed, and started now")
        third = self.run_cli()
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertEqual(
            len(samplegame.installer_runs(self.downloads, grace=1.0)),
            1,
            "not owed after it started",
        )


class RepeatedEntries(CliTest):
    files = [("a.pak", 64 * 1024), ("b.pak", 64 * 1024)]

    def test_a_repeated_url_or_file_name_is_refused_and_every_run_ends(self):
        manifest = samplegame.manifest(self.server, self.tasks)
        first, second = manifest["tasks"][0], manifest["tasks"][1]
        manifest["tasks"].insert(2, dict(second, save_name="copy-of-b.pak"))  # same url again
        manifest["tasks"].insert(3, dict(first, url=first["url"] + "?again"))  # same name again
        samplegame.make_program_folder(self.program, BIN, manifest, keep_refused=True)
        result = self.run_cli("--limit", "unlimited", timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("copy-of-b.pak", result.stderr, "each refused entry is told")
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "copy-of-b.pak")))
        self.assert_all_files_correct()
        self.assertEqual(len(self.installer_runs(expected=1)), 1)


class DamagedDatabases(CliTest):
    files = [("a.pak", 64 * 1024)]

    @staticmethod
    def damage(path):
        with open(path, "r+b") as f:
            f.seek(100)
            f.write(os.urandom(2000))

    def kept_aside(self, name):
        return glob.glob(os.path.join(self.program, "Database", name + ".damaged-*"))

    def test_a_damaged_configuration_is_kept_and_told(self):
        conf = os.path.join(self.program, "Database", "conf.db")
        self.damage(conf)
        with open(conf, "rb") as f:
            damaged = f.read()
        result = self.run_cli(timeout=60)
        self.assertEqual(result.returncode, 4, result.stdout + result.stderr)
        aside = self.kept_aside("conf.db")
        self.assertEqual(len(aside), 1, os.listdir(os.path.dirname(conf)))
        self.assertIn(os.path.basename(aside[0]), result.stderr)
        with open(aside[0], "rb") as f:
            self.assertEqual(f.read(), damaged, "the publisher's file is kept byte for byte")
        self.assertEqual(os.listdir(self.downloads) if os.path.isdir(self.downloads) else [], [])

    def test_a_damaged_user_state_is_kept_and_the_files_on_disk_count(self):
        self.assertEqual(self.run_cli("--limit", "unlimited").returncode, 0)
        self.damage(os.path.join(self.program, "Database", "reg.db"))
        result = self.run_cli(timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(len(self.kept_aside("reg.db")), 1)
        self.assertIn("reg.db", result.stderr)
        self.assertIn("every file is already complete", result.stdout)
        self.assertEqual(set(statuses(self.reg_db()).values()), {0})


class RepeatedKills(CliTest):
    """Thirty SIGKILLs at random moments of a multi-file download: no final
    file is ever wrong, and the download then ends complete and correct."""

    files = [("a.pak", 3 * MiB), ("b.pak", 2 * MiB), ("c.pak", 1 * MiB), ("d.pak", 300 * 1024)]
    query = "?throttle=2097152"

    def assert_no_wrong_final_file(self):
        for name, _, md5, _ in self.tasks:
            path = os.path.join(self.downloads, name)
            if os.path.exists(path):
                self.assertEqual(samplegame.md5_of(path), md5, name)

    def test_thirty_kills_leave_no_corrupt_file(self):
        rng = random.Random(8)
        for _ in range(30):
            process = self.start_cli("--limit", "unlimited")
            time.sleep(rng.uniform(0.05, 0.6))
            process.send_signal(signal.SIGKILL)
            process.communicate()
            self.assert_no_wrong_final_file()
        result = self.run_cli("--limit", "unlimited")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assert_all_files_correct()
        self.assertEqual(set(statuses(self.reg_db()).values()), {0})
        # Once, or twice when a kill fell between the installer's start and
        # the clearing of its pending mark: a start is never lost.
        self.assertIn(len(self.installer_runs(expected=1)), (1, 2))


if __name__ == "__main__":
    unittest.main()


def same_size_script(size, marker):
    """A script of `size` bytes that leaves `marker` when it runs."""
    script = '#!/bin/sh\ntouch "%s"\n#' % marker
    assert len(script) < size, "the installer is too small to be imitated"
    return (script + "#" * (size - len(script) - 1) + "\n").encode()


class InstallerCheckedBeforeItStarts(CliTest):
    """The installer starts only when its bytes match a digest from an
    authenticated source, hashed right before the start from the descriptor
    that is then started: a file of the same size put in its place, or an
    installer nothing vouches for, never runs, and the player reads why."""

    files = [("a.pak", 64 * 1024)]

    def test_setup_after_a_same_size_replacement_does_not_start_it(self):
        first = self.run_cli("--limit", "unlimited")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertEqual(len(self.installer_runs(expected=1)), 1)
        installer = os.path.join(self.downloads, samplegame.INSTALLER_NAME)
        with open(installer, "rb") as f:
            original = f.read()
        marker = os.path.join(self.work, "replacement-ran")
        fake = same_size_script(len(original), marker)
        elsewhere = os.path.join(self.work, "copy-of-the-installer")
        with open(elsewhere, "wb") as f:
            f.write(original)

        def put(data):
            with open(installer + ".new", "wb") as f:
                f.write(data)
            os.chmod(installer + ".new", 0o700)
            os.replace(installer + ".new", installer)

        def write_in_place():
            with open(installer, "r+b") as f:
                f.write(fake)

        def link_to_the_right_bytes():
            os.unlink(installer)
            os.symlink(elsewhere, installer)

        cases = [  # (how the installer was replaced, what the player reads)
            (
                "renamed over it",
                lambda: put(fake),
                "was not started: its content does not match its digest",
            ),
            (
                "written in place",
                write_in_place,
                "was not started: its content does not match its digest",
            ),
            (
                "a link to the right bytes",
                link_to_the_right_bytes,
                "not every file is downloaded yet",
            ),
        ]
        for name, replace, told in cases:
            with self.subTest(name):
                replace()
                result = self.run_cli("setup")
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(told, result.stderr)
                self.assertFalse(os.path.exists(marker), "the replacement never runs")
                self.assertEqual(len(samplegame.installer_runs(self.downloads, grace=1.0)), 1)
                if os.path.islink(installer):
                    os.unlink(installer)
                put(original)
        again = self.run_cli("setup")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(len(self.installer_runs(expected=2)), 2, "the verified installer starts")

    def test_a_conf_db_installer_without_md5_over_plain_http_never_starts(self):
        manifest = samplegame.manifest(self.server, self.tasks)
        manifest["tasks"][-1]["md5"] = ""
        samplegame.make_program_folder(self.program, BIN, manifest)
        first = self.run_cli("--limit", "unlimited")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assert_all_files_correct()
        why = (
            samplegame.INSTALLER_NAME
            + " was not started: it came over plain HTTP and the file list gives no MD5"
        )
        self.assertIn(why, first.stderr)
        self.assertEqual(samplegame.installer_runs(self.downloads, grace=1.0), [])
        on_demand = self.run_cli("setup")
        self.assertEqual(on_demand.returncode, 2, on_demand.stdout + on_demand.stderr)
        self.assertIn(why, on_demand.stderr)
        self.assertEqual(samplegame.installer_runs(self.downloads, grace=1.0), [])
