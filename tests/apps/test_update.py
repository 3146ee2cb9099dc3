"""ferrovane-cli taking a new version over a complete game: the list comes
from the publisher stand-in over verified HTTPS, the files from the file
server, which counts every byte it sends.

v1: a 64 MiB file, a 16 MiB file and the installer. v2: the big file with
eight 80 KiB regions overwritten and 1000 bytes inserted in its middle, the
16 MiB file under a new name in a sub-folder, a new 1 MiB file and another
installer.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import json
import math
import os
import pty
import random
import re
import shutil
import struct
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "sample-game"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "publisher"))
import samplegame  # noqa: E402
import standin  # noqa: E402
import testca  # noqa: E402

BIN = os.environ.get("FERROVANE_BIN", os.path.join(os.getcwd(), "bin"))
KiB = 1 << 10
MiB = 1 << 20
UNLIMITED = {
    "ip": {"retcode": 0, "object": {"speedup": True, "speedtype": 1, "speed": 1000000}},
    "realtime": {"retcode": 0, "object": {}},
    "bulletin": {"retcode": 0, "message": "none"},
}
V2_INSTALLER_LOG = "installer-v2-args.txt"
# What changes in the big file: eight 80 KiB regions and 1000 bytes.
CHANGED = 8 * 80 * KiB + 1000
# Fetched bytes may be at most this many times the changed ones.
GOAL = 2.5
DEADLINE = 120


def changed_big_file(data):
    """Eight 80 KiB regions overwritten, spread over the file, and 1000 bytes
    inserted in its middle."""
    data = bytearray(data)
    region = 80 * KiB
    for index in range(8):
        start = (index * 2 + 1) * len(data) // 17
        data[start : start + region] = bytes((index * 37 + i) % 251 for i in range(region))
    middle = len(data) // 2 + 12345
    return bytes(data[:middle]) + bytes(range(200)) * 5 + bytes(data[middle:])


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrovane-update-")
        self.program = os.path.join(self.work, "program")
        self.downloads = os.path.join(self.work, "downloads")
        served = os.path.join(self.work, "served")
        self.v1 = self.make_v1(served)
        self.v2 = self.make_v2(served)
        # The publisher's indexes beside the files.
        subprocess.run(
            [os.path.join(BIN, "ferrovane-confpack"), "index", os.path.join(served, "v2")],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        self.server = samplegame.FileServer(served)
        certs = os.path.join(self.work, "certs")
        self.authority = testca.make_test_ca(certs, "test")
        self.publisher = standin.PublisherProcess(UNLIMITED, tls=self.authority)
        self.manifest = samplegame.manifest(self.server, [])
        self.manifest["tasks"] = [self.task_entry(t, "1.0.0") for t in self.v1]
        self.manifest["common"].update(
            standin.policy_settings(self.publisher.ports["http"], scheme=self.publisher.scheme)
        )
        samplegame.make_program_folder(self.program, BIN, self.manifest, cli=samplegame.STANDIN_CLI)
        env = samplegame.isolated_environment(os.path.join(self.work, "runtime"), "en_US.UTF-8")
        env["CURL_CA_BUNDLE"] = self.authority["ca"]
        env.pop("SSL_CERT_FILE", None)
        self.env = standin.qos_environment(env, self.publisher)

    def tearDown(self):
        self.publisher.stop()
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    # ------------------------------------------------------------ the two versions

    def write(self, served, path, data):
        full = os.path.join(served, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        return full

    def make_v1(self, served):
        """(url path, save name, size, md5, file type) of each v1 file."""
        # Bytes of high entropy, as game data is (compressed): the sample
        # game's repeated blocks would leave the chunker no boundary of its own.
        for name, size, seed in (("big", 64 * MiB, 1), ("mid", 16 * MiB, 2)):
            with open(os.path.join(self.work, name), "wb") as f:
                f.write(random.Random(seed).randbytes(size))
        files = []
        for name in ("big", "mid"):
            with open(os.path.join(self.work, name), "rb") as f:
                data = f.read()
            files.append(("v1/%s.pak" % name, "%s.pak" % name, data))
        files.append(("v1/setup.sh", "setup.sh", samplegame.INSTALLER_SCRIPT.encode()))
        return self.served_tasks(served, files)

    def make_v2(self, served):
        with open(os.path.join(self.work, "big"), "rb") as f:
            big = f.read()
        with open(os.path.join(self.work, "mid"), "rb") as f:
            mid = f.read()
        new = bytes((i * 7) % 256 for i in range(256)) * (MiB // 256)
        installer = samplegame.INSTALLER_SCRIPT.replace(
            samplegame.INSTALLER_LOG, V2_INSTALLER_LOG
        ).encode()
        files = [
            ("v2/big.pak", "big.pak", changed_big_file(big)),
            ("v2/data/mid-renamed.pak", "data/mid-renamed.pak", mid),
            ("v2/new.pak", "new.pak", new),
            ("v2/setup-v2.sh", "setup-v2.sh", installer),
        ]
        return self.served_tasks(served, files)

    def served_tasks(self, served, files):
        tasks = []
        for path, name, data in files:
            self.write(served, path, data)
            file_type = 1 if name.startswith("setup") else 0
            tasks.append(
                (path, name, len(data), samplegame.md5_of(os.path.join(served, path)), file_type)
            )
        return tasks

    def task_entry(self, task, version):
        path, name, size, md5, file_type = task
        return {
            "url": self.server.url(path),
            "save_name": name,
            "file_size": size,
            "md5": md5,
            "version_id": version,
            "file_type": file_type,
        }

    def offer_v2(self):
        """The stand-in offers v2 from now on; conf.db asks for it."""
        entries = [self.task_entry(t, "2.0.0") for t in self.v2]
        listing = lambda key: ";".join(str(e[key]) for e in entries)
        reply = {
            "retcode": 0,
            "object": {
                "size": listing("file_size"),
                "md5": listing("md5"),
                "url": listing("url"),
                "save_as": listing("save_name"),
                "version_id": listing("version_id"),
            },
        }
        self.publisher.stop()
        self.publisher = standin.PublisherProcess(
            dict(UNLIMITED, lastversion=reply), tls=self.authority
        )
        self.manifest["common"].update(
            standin.policy_settings(self.publisher.ports["http"], scheme=self.publisher.scheme)
        )
        self.manifest["common"]["last_version"] = 1
        samplegame.make_program_folder(self.program, BIN, self.manifest, cli=samplegame.STANDIN_CLI)
        self.env = standin.qos_environment(self.env, self.publisher)

    # ------------------------------------------------------------ running and reading

    def command(self, *extra):
        return [os.path.join(self.program, "ferrovane-cli"), "--dir", self.downloads, *extra]

    def start_cli(self, answer=None, extra=()):
        """Starts the program with a terminal for its questions (its output
        is read from a pipe); `answer` is typed when it asks."""
        master, slave = pty.openpty()
        process = subprocess.Popen(
            self.command(*extra),
            env=self.env,
            stdin=slave,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        os.close(slave)
        process.shown = []
        process.terminal = master

        def read_output():
            asked = False
            while True:
                chunk = os.read(process.stdout.fileno(), 4096)
                if not chunk:
                    break
                process.shown.append(chunk.decode(errors="replace"))
                # The question ends without a line break.
                if answer and not asked and "[Y/n]" in "".join(process.shown[-2:]):
                    asked = True
                    os.write(master, answer.encode())

        process.reader = threading.Thread(target=read_output, daemon=True)
        process.reader.start()
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
        process.wait()
        process.reader.join(timeout=10)
        process.stdout.close()
        try:
            os.close(process.terminal)
        except OSError:
            pass

    def run_cli(self, answer=None):
        return self.run_cli_with(answer=answer)

    def run_cli_with(self, *extra, answer=None):
        process = self.start_cli(answer, extra)
        returncode = process.wait(timeout=DEADLINE)
        process.reader.join(timeout=10)
        output = "".join(process.shown)
        self.assertEqual(returncode, 0, output)
        return output

    def stats(self):
        with urllib.request.urlopen(self.server.url("/_stats"), timeout=5) as answer:
            return json.loads(answer.read())

    def sent(self, path):
        return self.stats().get("/" + path, {}).get("bytes", 0)

    def control(self, command):
        request = urllib.request.Request(
            self.server.url("/_control"),
            data=json.dumps(command).encode(),
            headers={"Content-Type": "application/json"},
        )
        with urllib.request.urlopen(request, timeout=5) as answer:
            answer.read()

    def md5_at(self, name):
        path = os.path.join(self.downloads, name)
        return samplegame.md5_of(path) if os.path.isfile(path) else None

    def assert_progress_in_the_updates_sizes(self, output):
        """The progress counts what the update fetches (the changed chunks, the
        new files), not the game (81 MiB), and ends at the whole, even in a
        run over before its first tick."""
        _, _, new, installer = self.v2
        progress = [line for line in output.replace("\r", "\n").splitlines() if "progress" in line]
        self.assertTrue(progress, output)
        done, total = map(int, re.search(r"(\d+)M/(\d+)M", progress[-1]).groups())
        fetched_at_most = (GOAL * CHANGED + new[2] + installer[2]) / MiB
        self.assertLessEqual(total, math.ceil(fetched_at_most) + 1, progress)
        self.assertEqual(done, total, progress)

    def assert_v2_complete(self, output):
        for _, name, _, md5, _ in self.v2:
            self.assertEqual(self.md5_at(name), md5, name + "\n" + output)
        for name in ("mid.pak", "setup.sh"):
            self.assertFalse(os.path.exists(os.path.join(self.downloads, name)), name)
        leftovers = [
            os.path.join(folder, name)
            for folder, _, names in os.walk(self.downloads)
            for name in names
            if name.endswith((".ttd", ".ttr"))
        ]
        self.assertEqual(leftovers, [])

    def download_v1(self):
        output = self.run_cli()
        for _, name, _, md5, _ in self.v1:
            self.assertEqual(self.md5_at(name), md5, name + "\n" + output)
        self.assertEqual(len(samplegame.installer_runs(self.downloads, 1)), 1, output)
        self.control({"reset_stats": True})


class UpdateOverVerifiedHttps(UpdateTest):
    def test_the_update_fetches_what_changed_and_not_what_the_player_has(self):
        self.download_v1()
        self.offer_v2()
        output = self.run_cli(answer="n")
        self.assert_v2_complete(output)
        big, mid, new, installer = self.v2
        # Told before the question: the files the player does not have.
        at_most = (big[2] + new[2] + installer[2]) // MiB
        self.assertIn("The update needs to download %dM" % at_most, output)
        self.assert_progress_in_the_updates_sizes(output)
        self.assertEqual(self.sent(mid[0]), 0, "the renamed file is not fetched")
        self.assertEqual(self.sent(new[0]), new[2], "the new file whole")
        self.assertEqual(self.sent(installer[0]), installer[2])
        self.assertLessEqual(self.sent(big[0]), GOAL * CHANGED, "only the changed chunks")
        index = self.sent(big[0] + ".chunks")
        self.assertGreater(index, 0)
        self.assertLessEqual(index, big[2] * 0.005)
        self.assertIn("Patch: big.pak has", self.logs())
        self.assertEqual(sum(v["bytes"] for p, v in self.stats().items() if "/v1/" in p), 0)
        runs = samplegame.installer_runs(self.downloads, 1, V2_INSTALLER_LOG)
        self.assertEqual(len(runs), 1, output)
        self.assertEqual(len(samplegame.installer_runs(self.downloads, 1)), 1, "v1's once only")
        self.assertIn(
            "Update: file reused, not fetched.(mid.pak -> data/mid-renamed.pak)", self.logs()
        )

    def logs(self):
        text = ""
        logs = os.path.join(self.program, "Logs")
        for name in os.listdir(logs) if os.path.isdir(logs) else []:
            with open(os.path.join(logs, name), errors="replace") as f:
                text += f.read()
        return text


class UpdateKilledHalfWay(UpdateTest):
    def test_a_kill_leaves_old_files_or_their_verified_successors(self):
        self.download_v1()
        self.offer_v2()
        big = self.v2[0]
        # The big file's changes come slowly, so the kill lands while they are fetched.
        self.control({"rules": {"/" + big[0]: {"throttle": 64 * KiB}}})
        process = self.start_cli(answer="n")
        deadline = time.monotonic() + DEADLINE
        while self.sent(big[0]) < CHANGED // 3 and time.monotonic() < deadline:
            self.assertIsNone(process.poll(), "the run ended before the kill")
            time.sleep(0.05)
        self.assertGreaterEqual(self.sent(big[0]), CHANGED // 3)
        process.send_signal(signal.SIGKILL)
        process.wait()
        old = {name: md5 for _, name, _, md5, _ in self.v1}
        new = {name: md5 for _, name, _, md5, _ in self.v2}
        for name in set(old) | set(new):
            found = self.md5_at(name)
            allowed = {old.get(name), new.get(name)} - {None}
            if name in old:
                self.assertIn(found, allowed, name)
            else:
                self.assertIn(found, allowed | {None}, name)
        self.assertEqual(self.md5_at("mid.pak"), old["mid.pak"], "v1-only files stay till the end")

        self.control({"clear_rules": True})
        output = self.run_cli()
        self.assert_v2_complete(output)
        self.assert_progress_in_the_updates_sizes(output)  # kept in reg.db across the kill
        self.assertEqual(self.sent(self.v2[1][0]), 0, "the renamed file is not fetched")
        # What the killed run fetched is not fetched again: both runs together
        # stay within the goal.
        self.assertLessEqual(self.sent(big[0]), GOAL * CHANGED)
        self.assertEqual(len(samplegame.installer_runs(self.downloads, 1, V2_INSTALLER_LOG)), 1)


# The chunk index's format (docs/UPDATES.md): a header, then one entry a chunk.
HEADER = struct.Struct("<8sIIIIQ16sQ")
ENTRY = struct.Struct("<I16s")


def read_index(path):
    with open(path, "rb") as f:
        data = f.read()
    header = list(HEADER.unpack_from(data))
    entries = [
        list(ENTRY.unpack_from(data, HEADER.size + i * ENTRY.size)) for i in range(header[7])
    ]
    return header, entries


def write_index(path, header, entries):
    header = list(header)
    header[7] = len(entries)
    with open(path, "wb") as f:
        f.write(HEADER.pack(*header) + b"".join(ENTRY.pack(*entry) for entry in entries))


class UpdateWithLyingIndex(UpdateTest):
    """Indexes that lie: each time the big file still ends right, fetched whole."""

    def lie_with_old_chunks(self, path):
        """v1's chunks claimed for v2: the size and MD5 are v2's, the last
        chunk made longer so the lengths add up. The bytes it puts in place
        are v1's: the MD5 fails and the whole file is fetched."""
        subprocess.run(
            [os.path.join(BIN, "ferrovane-confpack"), "index", os.path.join(self.work, "v1-copy")],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        header, entries = read_index(os.path.join(self.work, "v1-copy", "big.pak.chunks"))
        real, _ = read_index(path)
        header[5], header[6] = real[5], real[6]
        entries[-1][0] += real[5] - sum(length for length, _ in entries)
        if entries[-1][0] > header[4]:  # past max: one more chunk instead
            extra = entries[-1][0] - header[4]
            entries[-1][0] = header[4]
            entries.append([extra, entries[-1][1]])
        write_index(path, header, entries)

    def truncate(self, path):
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(data[: len(data) // 2])

    def another_files_index(self, path):
        shutil.copy(os.path.join(self.work, "served", "v2", "data", "mid-renamed.pak.chunks"), path)

    def test_a_lying_index_still_ends_in_the_right_file_fetched_whole(self):
        os.makedirs(os.path.join(self.work, "v1-copy"))
        shutil.copy(os.path.join(self.work, "big"), os.path.join(self.work, "v1-copy", "big.pak"))
        self.download_v1()
        self.offer_v2()
        saved = os.path.join(self.work, "saved")
        shutil.copytree(self.downloads, os.path.join(saved, "downloads"))
        shutil.copytree(os.path.join(self.program, "Database"), os.path.join(saved, "Database"))
        big = self.v2[0]
        index = os.path.join(self.work, "served", big[0] + ".chunks")
        shutil.copy(index, os.path.join(saved, "index"))
        for lie in (self.lie_with_old_chunks, self.truncate, self.another_files_index):
            with self.subTest(lie.__name__):
                for name in ("downloads",):
                    shutil.rmtree(self.downloads)
                    shutil.copytree(os.path.join(saved, name), self.downloads)
                shutil.rmtree(os.path.join(self.program, "Database"))
                shutil.copytree(
                    os.path.join(saved, "Database"), os.path.join(self.program, "Database")
                )
                shutil.copy(os.path.join(saved, "index"), index)
                lie(index)
                self.control({"reset_stats": True})
                output = self.run_cli(answer="n")
                self.assert_v2_complete(output)
                self.assertGreaterEqual(self.sent(big[0]), big[2], "the whole file")
                self.assertLessEqual(self.sent(big[0]), 2 * big[2] + MiB)


class RepairByChunk(UpdateTest):
    def test_one_byte_flipped_in_64_mib_is_mended_with_its_chunk(self):
        subprocess.run(
            [os.path.join(BIN, "ferrovane-confpack"), "index", os.path.join(self.work, "served")],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        self.download_v1()
        big = self.v1[0]
        samplegame.flip_middle_byte(os.path.join(self.downloads, big[1]))
        output = self.run_cli_with("verify", "--repair", "--limit", "unlimited")
        self.assertEqual(self.md5_at(big[1]), big[3], output)
        self.assertGreater(self.sent(big[0]), 0)
        self.assertLessEqual(self.sent(big[0]), MiB, "at most 1 MiB of the file fetched")
        self.assertEqual(self.sent(self.v1[1][0]), 0, "the good file is not fetched")


if __name__ == "__main__":
    unittest.main()
