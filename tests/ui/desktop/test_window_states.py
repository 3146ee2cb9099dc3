"""What the window shows comes from the folder in use, a box closed without
an answer keeps what is on disk, and the end of the session closes every box
and ends the program at once: the real program under Xvfb with trayer, the
publisher stand-in for the latest version, clicks and keys as real X events.

Run by ctest with FERROVANE_BIN and FERROVANE_ARTIFACTS.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

import desktop_harness as h
from test_desktop import DesktopTest

sys.path.insert(0, os.path.join(h.SOURCE, "tools", "publisher"))
import standin  # noqa: E402
import testca  # noqa: E402

KEEP_OLD = "发现新版本，是否继续下载旧版本？"
DOWNLOAD_NEW = "发现新版本，是否下载新版本？"
MOVE_QUESTION = "要把游戏移到 "


class StateTest(DesktopTest):
    def shown(self, process, name, what=None, timeout=30):
        return self.wait(
            process, lambda s: s["shown"] == name, what or "the %s state" % name, timeout
        )

    def choose(self, process, button, name):
        """Picks the home's folder `name` in the chooser."""
        self.click(process, button)
        self.dialog(process, "选择文件路径")
        h.press_keys(self.x.display, "ctrl+l")
        h.type_text(self.x.display, "~/%s/" % name)
        h.press_keys(self.x.display, "Return")
        time.sleep(0.5)  # Return may only open the folder: then the chooser's own button
        state = self.player.state(process)
        chooser = [d for d in state["dialogs"] if d["kind"] == "folderchooser"]
        if chooser and chooser[0]["buttons"].get("accept"):
            h.click_rect(self.x.display, chooser[0]["buttons"]["accept"])
        folder = os.path.join(self.player.env["HOME"], name) + "/"
        # With the game's files in the folder in use, the window asks whether
        # to move the game there: these suites start over there ("否").
        state = self.wait(
            process,
            lambda s: s["folder"] == folder
            or any(MOVE_QUESTION in d["text"] for d in s["dialogs"]),
            "the folder " + folder + " or the question",
        )
        question = [d for d in state["dialogs"] if MOVE_QUESTION in d["text"]]
        if question:
            h.click_rect(self.x.display, question[0]["buttons"]["no"])
        self.wait(process, lambda s: s["folder"] == folder, "the folder " + folder)

    def terminate_and_time(self, process):
        """SIGTERM; the seconds until the program ended and its status."""
        started = time.monotonic()
        process.send_signal(signal.SIGTERM)
        status = self.wait_exit(process, 10)
        return time.monotonic() - started, status

    def use_publisher(self, policies):
        """The publisher's stand-in with these policies answers the policy
        requests and takes the QoS report; the game file comes at 1 MB/s."""
        self.publisher = standin.PublisherProcess(policies)
        self.addCleanup(self.publisher.stop)
        h.reconfigure(self.player, **standin.policy_settings(self.publisher.ports["http"]))
        self.player.env = standin.qos_environment(self.player.env, self.publisher)
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle": 1000000}}})


class FolderInUse(StateTest):
    files = [("game.pak1", 256 * 1024), ("readme.txt", 1000)]

    def test_a_folder_shows_its_own_state_at_start_and_after_a_change(self):
        # Folders in the home with one-letter names: typed as "~/c/" into the
        # chooser, whose location bar completes names as they are typed (a
        # late completion then adds only "/").
        home = self.player.env["HOME"]
        self.player.downloads = os.path.join(home, "c")
        process, _ = self.start()
        self.click(process, "download")
        self.shown(process, "complete", timeout=60)
        self.assertEqual(self.terminate_and_time(process)[1], 0)

        # An empty folder named at start: the start state, a tray quit asks,
        # and the download goes into it.
        self.player.downloads = os.path.join(home, "e")
        process, _ = self.start()
        state = self.shown(process, "start")
        self.assertTrue(h.visible(state, "download") and h.visible(state, "chgdir"))
        self.assertFalse(h.visible(state, "setup"))
        state = self.open_tray_menu(process)
        h.click_rect(self.x.display, h.menu_item(state, "退出")["rect"])
        state = self.wait(
            process,
            lambda s: s["exit"] and s["exit"]["controls"]["cancel"]["rect"],
            "the exit dialog (the new folder is not complete)",
            10,
        )
        h.click_rect(self.x.display, state["exit"]["controls"]["cancel"]["rect"])
        self.wait(process, lambda s: not s["exit"], "the exit dialog closed")
        self.click(process, "download")
        self.shown(process, "complete", "the download into the new folder", 60)
        for name, _, md5, _ in self.player.tasks:
            self.assertEqual(h.samplegame.md5_of(os.path.join(self.player.downloads, name)), md5)

        # From the complete state to a folder with nothing: the start state,
        # then back to the complete folder: complete again.
        os.makedirs(os.path.join(home, "o"))
        self.choose(process, "changedir", "o")
        state = self.shown(process, "start", "the start state of the chosen folder")
        self.assertTrue(h.visible(state, "download"))
        self.assertFalse(h.visible(state, "setup") or h.visible(state, "openfolder"))
        self.choose(process, "chgdir", "c")
        self.shown(process, "complete", "the complete state of the first folder")

        # The session ends while the folder chooser waits: it closes and the
        # program ends at once.
        self.click(process, "changedir")
        self.dialog(process, "选择文件路径")
        seconds, status = self.terminate_and_time(process)
        self.assertEqual(status, 0)
        self.assertLess(seconds, 2.0)


def default_root_is_home(home):
    """True when the program's default download root is the home: the home
    lies on the block device that has the most free space (the program's
    choice among the mounted drives), so a run without --dir writes nothing
    outside the test's folder."""
    best, best_free = None, -1
    with open("/proc/self/mountinfo") as f:
        for line in f:
            left, _, right = line.partition(" - ")
            fields, rest = left.split(), right.split()
            if len(fields) < 6 or len(rest) < 2 or fields[3] != "/" or fields[2].startswith("0:"):
                continue
            if not rest[1].startswith("/dev/") or "rw" not in fields[5].split(","):
                continue
            try:
                space = os.statvfs(fields[4])
            except OSError:
                continue
            if space.f_bavail * space.f_frsize > best_free:
                best, best_free = fields[4], space.f_bavail * space.f_frsize
    return best is None or os.stat(best).st_dev == os.stat(home).st_dev


class FirstRunWithoutDir(StateTest):
    """The first run without --dir downloads into the game's folder under the
    home (conf.db's file_folder)."""

    files = [("game.pak1", 256 * 1024), ("readme.txt", 1000)]

    def test_the_first_run_without_a_folder_downloads_into_the_home(self):
        home = self.player.env["HOME"]
        if not default_root_is_home(home):
            self.skipTest("the default download root here is another drive than the home")
        command = [os.path.join(self.player.program, "ferrovane"), "--page-host", self.page.host]
        process = subprocess.Popen(
            command,
            env=self.player.env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL,
        )
        self.player.processes.append(process)
        folder = os.path.join(home, "FerrovaneGame") + "/"
        state = self.wait(
            process,
            lambda s: s["shown"] == "start"
            and s["page"]["title"]
            and s["controls"]["download"]["rect"],
            "the start state",
        )
        self.assertEqual(state["folder"], folder)
        self.assertEqual(state["controls"]["dir"]["text"], folder)
        self.click(process, "download", state)
        self.shown(process, "complete", "the download", 60)
        for name, _, md5, _ in self.player.tasks:
            self.assertEqual(h.samplegame.md5_of(os.path.join(folder, name)), md5)


class PausedFolderChange(StateTest):
    """No file is written while paused: the folder can change. The paused
    file stays in the old folder, the window shows the new folder's state,
    and the download goes there."""

    files = [("game.pak1", 6 * h.MiB), ("readme.txt", 1000)]

    def test_the_folder_changes_while_paused(self):
        home = self.player.env["HOME"]
        self.player.downloads = os.path.join(home, "p")
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle": 1000000}}})
        process, _ = self.start()
        self.click(process, "download")
        self.wait(
            process, lambda s: s["controls"]["pgress"]["value2"] >= 100, "a tenth of the game"
        )
        self.click(process, "pause")
        self.shown(process, "paused")
        os.makedirs(os.path.join(home, "n"))
        self.choose(process, "changedir", "n")
        self.shown(process, "start", "the start state of the new folder")
        h.server_control(self.player.server, {"clear_rules": True})
        self.click(process, "download")
        self.shown(process, "complete", "the download into the new folder", 60)
        for name, _, md5, _ in self.player.tasks:
            self.assertEqual(h.samplegame.md5_of(os.path.join(home, "n", name)), md5)
        self.assertTrue(
            os.path.exists(os.path.join(home, "p", "game.pak1.ttd")), "left where it was"
        )


class VersionPrompt(StateTest):
    """The server lists another version; the old one lies complete (or for a
    third) in the folder."""

    files = [("game-v1.pak", 64 * 1024), ("extra-v1.pak", 64 * 1024), ("game-v2.pak", 96 * 1024)]

    def setUp(self):
        super().setUp()
        tasks = self.player.tasks
        new = [tasks[2], tasks[3]]
        listing = lambda field: ";".join(field(task) for task in new)
        server = self.player.server
        # Only a reply over HTTPS the program trusts may offer a new version.
        authority = testca.make_test_ca(os.path.join(self.work, "certs"), "test")
        self.publisher = standin.PublisherProcess(
            {
                "ip": {"retcode": 0, "object": {"speedup": False}},
                "lastversion": {
                    "retcode": 0,
                    "object": {
                        "size": listing(lambda t: str(t[1])),
                        "md5": listing(lambda t: t[2]),
                        "url": listing(lambda t: server.url(t[0])),
                        "save_as": listing(lambda t: t[0]),
                        "version_id": listing(lambda t: "2.0.0"),
                    },
                },
            },
            tls=authority,
        )
        self.addCleanup(self.publisher.stop)
        manifest_path = os.path.join(self.player.program, "manifest.json")
        with open(manifest_path) as f:
            manifest = json.load(f)
        manifest["tasks"] = [t for t in manifest["tasks"] if "game-v2" not in t["url"]]
        manifest["common"].update(
            standin.policy_settings(self.publisher.ports["http"], scheme=self.publisher.scheme)
        )
        manifest["common"]["last_version"] = 1
        with open(manifest_path, "w") as f:
            json.dump(manifest, f)
        os.unlink(os.path.join(self.player.program, "Database", "conf.db"))
        subprocess.run(
            [
                os.path.join(h.BIN, "ferrovane-confpack"),
                "build",
                manifest_path,
                self.player.program,
            ],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        self.player.env = standin.qos_environment(self.player.env, self.publisher)
        self.player.env["CURL_CA_BUNDLE"] = authority["ca"]
        self.player.env.pop("SSL_CERT_FILE", None)
        os.makedirs(self.player.downloads, exist_ok=True)
        self.old_game = os.path.join(self.player.downloads, "game-v1.pak")

    def stage(self, names):
        for name in names:
            shutil.copy(
                os.path.join(self.player.served, name), os.path.join(self.player.downloads, name)
            )

    def prompt(self, process, text):
        state = self.wait(
            process, lambda s: any(d["text"] == text for d in s["dialogs"]), "the box: " + text, 30
        )
        return next(d for d in state["dialogs"] if d["text"] == text)

    def test_dismissing_either_prompt_keeps_the_old_game(self):
        # Every file there: the prompt to keep the old version. Escape keeps it.
        self.stage(["game-v1.pak", "extra-v1.pak", h.samplegame.INSTALLER_NAME])
        process = self.player.start()
        self.prompt(process, KEEP_OLD)
        h.press_keys(self.x.display, "Escape")
        self.shown(process, "complete", "the old game kept, complete")
        self.assertTrue(os.path.exists(self.old_game))
        self.assertEqual(self.terminate_and_time(process)[1], 0)

        # Again; this time the session ends while the box waits: the box
        # closes as "keep", the program ends within 2 s, the game stays.
        process = self.player.start()
        self.prompt(process, KEEP_OLD)
        seconds, status = self.terminate_and_time(process)
        self.assertEqual(status, 0)
        self.assertLess(seconds, 2.0)
        self.assertTrue(os.path.exists(self.old_game))

        # Half the game there: the other prompt; Escape keeps the old list
        # too.
        os.unlink(self.old_game)
        process = self.player.start()
        box = self.prompt(process, DOWNLOAD_NEW)
        self.assertEqual(box["caption"], "提示")
        h.press_keys(self.x.display, "Escape")
        self.wait(process, lambda s: s["shown"] in ("start", "continue"), "the old list kept")
        self.assertFalse(os.path.exists(os.path.join(self.player.downloads, "game-v2.pak")))
        self.assertEqual(self.terminate_and_time(process)[1], 0)


class FileTheServerDoesNotHave(StateTest):
    files = [("game.pak1", 256 * 1024), ("game.pak2", 256 * 1024)]

    def test_the_end_is_an_error_and_the_installer_waits(self):
        os.remove(os.path.join(self.player.served, "game.pak2"))
        process, _ = self.start()
        self.click(process, "download")
        state = self.shown(process, "error", "the error, not the complete state", 60)
        self.assertEqual(state["controls"]["errordetail"]["text"], "1 个文件无法下载（下载链接不存在）")
        time.sleep(1)
        self.assertEqual(self.player.state(process)["shown"], "error", "still the error")
        self.assertEqual(self.player.installer_runs(), [], "the installer waits for every file")
        self.assertEqual(self.terminate_and_time(process)[1], 0)


class LostDisplay(StateTest):
    files = [("game.pak1", 8 * h.MiB), ("readme.txt", 1000)]

    def test_the_display_killed_during_a_download_saves_and_the_next_start_resumes(self):
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle": 400000}}})
        process, _ = self.start()
        self.click(process, "download")
        # (The partial file has its whole size at once: the progress tells.)
        self.wait(
            process, lambda s: s["controls"]["pgress"]["value2"] >= 150, "a sixth of the game"
        )
        self.x.stop()
        self.assertEqual(self.wait_exit(process, 10), 0, "an orderly exit")
        reg = h.samplegame.dump(h.BIN, self.player.program)["reg.db"]
        first = next(t for t in reg["tasks"] if t["file_name"] == "game.pak1")
        self.assertGreater(first["download_size"], 0, "the progress was saved: %s" % first)
        kept = first["download_size"]

        # A new session: the same folder offers to continue and finishes.
        h.server_control(self.player.server, {"clear_rules": True, "reset_stats": True})
        screen = h.Xvfb()  # the suite's clean-up stops it in place of the old one
        self.x.process, self.x.display = screen.process, screen.display
        self.player.env["DISPLAY"] = self.x.display
        self.tray = h.Tray(self.x.display)
        self.addCleanup(self.tray.stop)
        process = self.player.start()
        # Clicked once the window has settled (its page in place).
        state = self.wait(
            process,
            lambda s: s["shown"] == "continue"
            and s["page"]["title"]
            and s["controls"]["continue_download"]["rect"],
            "the continue button",
        )
        self.assertTrue(h.visible(state, "continue_download"))
        self.click(process, "continue_download", state)
        self.shown(process, "complete", "the download finished", 60)
        for name, _, md5, _ in self.player.tasks:
            self.assertEqual(h.samplegame.md5_of(os.path.join(self.player.downloads, name)), md5)
        # Resumed: what was saved was not fetched again (the bytes count
        # when they are handed to the socket, and the engine saves its
        # progress in steps: some slack).
        sent = h.server_stats(self.player.server)["/game.pak1"]["bytes"]
        self.assertLessEqual(sent, 8 * h.MiB - kept + h.MiB)


class HangUp(StateTest):
    """SIGHUP (the terminal the window was started from closed, the session
    ended) during a download saves and exits as SIGTERM does, and the next
    start continues; a crash (SIGQUIT) writes no core file."""

    files = [("game.pak1", 8 * h.MiB), ("readme.txt", 1000)]

    def test_sighup_during_a_download_saves_and_the_next_start_resumes(self):
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle": 400000}}})
        process, _ = self.start()
        self.click(process, "download")
        self.wait(
            process, lambda s: s["controls"]["pgress"]["value2"] >= 150, "a sixth of the game"
        )
        process.send_signal(signal.SIGHUP)
        self.assertEqual(self.wait_exit(process, 10), 0, "an orderly exit")
        reg = h.samplegame.dump(h.BIN, self.player.program)["reg.db"]
        first = next(t for t in reg["tasks"] if t["file_name"] == "game.pak1")
        self.assertEqual(first["task_status"], 2)
        self.assertGreater(first["download_size"], 0, "the progress was saved: %s" % first)
        kept = first["download_size"]

        h.server_control(self.player.server, {"clear_rules": True, "reset_stats": True})
        process = self.player.start()
        state = self.wait(
            process,
            lambda s: s["shown"] == "continue"
            and s["page"]["title"]
            and s["controls"]["continue_download"]["rect"],
            "the continue button",
        )
        self.click(process, "continue_download", state)
        self.shown(process, "complete", "the download finished", 60)
        for name, _, md5, _ in self.player.tasks:
            self.assertEqual(h.samplegame.md5_of(os.path.join(self.player.downloads, name)), md5)
        sent = h.server_stats(self.player.server)["/game.pak1"]["bytes"]
        self.assertLessEqual(sent, 8 * h.MiB - kept + h.MiB, "continued, not fetched again")

    def test_a_crash_writes_no_core(self):
        scratch = os.path.join(self.work, "scratch")
        os.makedirs(scratch)
        process = subprocess.Popen(
            h.samplegame.UNTRACED + self.player.command(),
            env=self.player.env,
            cwd=scratch,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            preexec_fn=h.samplegame.with_core_files,
        )
        self.player.processes.append(process)
        self.wait(process, lambda s: s.get("window", {}).get("visible"), "the window")
        self.assertFalse(h.samplegame.memory_readable(process.pid), "PR_SET_DUMPABLE 0")
        process.send_signal(signal.SIGQUIT)
        status = h.samplegame.wait_status(process)
        self.assertEqual(process.returncode, -signal.SIGQUIT)
        self.assertFalse(os.WCOREDUMP(status), "no core dumped")
        self.assertEqual(os.listdir(scratch), [])


class Gifts(StateTest):
    """The gifts unlock as the bytes reach their thresholds (30, 60, 100 % in
    the skin), and each unlock is said once (3547: one realtime report
    request), not at every progress report."""

    files = [("game.pak1", 6 * h.MiB)]

    def test_each_gift_unlocks_at_its_threshold_and_is_reported_once(self):
        logs = os.path.join(self.player.program, "Logs")
        os.makedirs(logs, exist_ok=True)
        with open(os.path.join(logs, "LogConfig.cfg"), "w") as f:
            f.write("any")
        self.player.env["GLOG_logbufsecs"] = "0"
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle": 1000000}}})
        process, _ = self.start()
        self.click(process, "download")
        seen = set()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            state = self.player.state(process)
            bar = state["controls"]["pgress"]["value2"]
            unlocked = tuple(state["controls"]["gift%d" % i]["enabled"] for i in (1, 2, 3))
            self.assertEqual(unlocked, (bar >= 300, bar >= 600, bar >= 1000), "at %d/1000" % bar)
            seen.add(unlocked)
            if state["shown"] == "complete":
                break
            time.sleep(0.1)
        self.assertEqual(state["shown"], "complete")
        self.assertEqual(unlocked, (True, True, True))
        self.assertIn((True, False, False), seen)
        # Three unlocks (two when one report passes both thresholds) and the
        # completion's own request; a repeat at every report would be dozens.
        files = {os.path.realpath(os.path.join(logs, name)) for name in os.listdir(logs)}
        requests = 0
        for path in files:  # each file once (glog's link and the file it names)
            if os.path.isfile(path):
                with open(path, errors="replace") as f:
                    requests += f.read().count("do request realtime report.")
        self.assertIn(requests, (3, 4))


class LostWayland(StateTest):
    """The same orderly exit when the Wayland compositor goes away (weston's
    headless backend as the compositor; skipped where weston is missing)."""

    files = [("game.pak1", 64 * 1024)]

    def test_the_compositor_gone_ends_the_program_orderly(self):
        weston = shutil.which("weston")
        if not weston:
            self.skipTest("weston is not installed")
        runtime = self.player.env["XDG_RUNTIME_DIR"]
        os.chmod(runtime, 0o700)
        log = open(os.path.join(self.work, "weston.log"), "w")
        self.addCleanup(log.close)
        compositor = subprocess.Popen(
            [weston, "--backend=headless-backend.so", "--socket=wl-test", "--idle-time=0"],
            env=dict(self.player.env, XDG_RUNTIME_DIR=runtime),
            stdout=log,
            stderr=log,
        )
        self.addCleanup(h.stop_process, compositor)
        h.wait_for(
            lambda: os.path.exists(os.path.join(runtime, "wl-test"))
            or compositor.poll() is not None,
            15,
            what="weston's socket",
        )
        self.assertIsNone(compositor.poll(), "weston did not start")
        self.player.env.pop("DISPLAY", None)
        self.player.env.update(WAYLAND_DISPLAY="wl-test", GDK_BACKEND="wayland")
        self.player.env.pop("LANGUAGE", None)
        self.player.env.pop("LC_ALL", None)
        self.player.env.pop("LC_MESSAGES", None)
        self.player.env["LANG"] = "en_US.UTF-8"  # the line below in the program's English
        process = self.player.start()
        self.wait(
            process,
            lambda s: s["window"]["visible"] and s["shown"] == "start",
            "the window on Wayland",
        )
        compositor.kill()
        compositor.wait(timeout=10)
        self.assertEqual(self.wait_exit(process, 10), 0, "an orderly exit")
        self.assertIn("the display connection was lost; saving and leaving", process.stderr.read())


class ServerAway(StateTest):
    files = [("game.pak1", 6 * h.MiB), ("readme.txt", 1000)]
    AWAY_SECONDS = 12  # beyond the engine's retry budget (7.75 s): it gives up and starts again

    def test_the_window_says_it_waits_for_the_server_and_finishes_when_it_is_back(self):
        h.server_control(self.player.server, {"rules": {"/game.pak1": {"throttle": 300000}}})
        process, _ = self.start()
        self.click(process, "download")
        self.wait(
            process, lambda s: s["controls"]["pgress"]["value2"] >= 100, "a tenth of the game"
        )
        port = self.player.server.port
        self.player.server.stop()
        stopped = time.monotonic()

        state = self.wait(
            process,
            lambda s: s["controls"]["speeddetail"]["text"].startswith("正在重试连接…")
            and "等待重试" in s["controls"]["pgress"]["tooltip"],
            "the waiting text",
            20,
        )
        self.assertEqual(state["shown"], "downloading")
        self.assertTrue(h.visible(state, "pause"))
        held = state["controls"]["pgress"]["value"], state["controls"]["pgress"]["value2"]
        time.sleep(2)  # no bar grows without bytes
        state = self.player.state(process)
        self.assertEqual(
            (state["controls"]["pgress"]["value"], state["controls"]["pgress"]["value2"]), held
        )

        time.sleep(max(0.0, self.AWAY_SECONDS - (time.monotonic() - stopped)))
        self.player.server = SameportFileServer(self.player.served, port)
        state = self.shown(
            process, "complete", "the download finished after the server came back", 60
        )
        self.assertFalse(state["controls"]["speeddetail"]["text"].startswith("正在重试连接…"))
        for name, _, md5, _ in self.player.tasks:
            self.assertEqual(h.samplegame.md5_of(os.path.join(self.player.downloads, name)), md5)


class Openers(StateTest):
    files = [("game.pak1", 64 * 1024)]

    def test_a_failed_opener_is_said_in_a_box(self):
        process, _ = self.start()
        self.click(process, "download")
        state = self.shown(process, "complete", timeout=60)
        self.click(process, "openfolder", state)
        h.wait_for(lambda: self.player.opened(), 10, what="the folder opened")
        self.assertEqual(self.player.opened(), [self.player.downloads + "/"])

        # An opener that finds no program (xdg-open then ends with 3).
        with open(os.path.join(self.work, "fakebin", "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        for control in ("openfolder", "gift1"):
            self.click(process, control, state)
            box = self.dialog(process, "提示")
            self.assertIn("无法打开", box["text"])
            self.assertIn("xdg-utils", box["text"])
            h.click_rect(self.x.display, box["buttons"]["ok"])
            self.wait(process, lambda s: not s["dialogs"], "the box closed")


class UserActions(StateTest):
    """The codes of the player's actions reach the publisher in the QoS report
    that the completion sends; a double click on the tray icon is one show."""

    files = [("game.pak1", 6 * h.MiB)]

    def setUp(self):
        super().setUp()
        self.use_publisher({"ip": {"retcode": 0, "object": {"speedup": False}}})

    def test_each_action_is_reported_once_in_order(self):
        process, state = self.start()
        state = self.wait(
            process, lambda s: s["tray"]["embedded"] and s["tray"]["rect"], "the tray icon"
        )
        self.click(process, "min", state)  # 1;
        time.sleep(0.5)
        h.double_click_rect(self.x.display, state["tray"]["rect"])  # D;, once
        self.wait(process, lambda s: s["window"]["visible"], "the window shown")
        self.click(process, "setting", state)  # 2;
        settings = self.wait(
            process,
            lambda s: s["settings"].get("visible") and s["settings"]["controls"]["cancel"]["rect"],
            "the settings window",
            15,
        )
        h.click_rect(self.x.display, settings["settings"]["controls"]["cancel"]["rect"])
        self.wait(process, lambda s: s["settings"]["windows"] == 0, "the settings closed", 10)
        self.click(process, "chgdir", state)  # 3;, the chooser cancelled
        self.dialog(process, "选择文件路径")
        h.press_keys(self.x.display, "Escape")
        self.wait(process, lambda s: not s["dialogs"], "the chooser closed")
        self.click(process, "login", state)  # E;
        time.sleep(1)
        login = self.player.state(process)["login"]
        if login and login.get("visible") and login["controls"]["close"]["rect"]:
            h.click_rect(self.x.display, login["controls"]["close"]["rect"])
            self.wait(
                process,
                lambda s: not (s["login"] and s["login"].get("visible")),
                "the login closed",
            )
        self.click(process, "download")  # 4;
        self.click(process, "pause")  # 5;
        self.click(process, "continue")  # 6;
        self.shown(process, "complete", timeout=60)

        h.wait_for(
            lambda: self.publisher.qos_reports(), 10, what="the QoS report of the completion"
        )
        reports = self.publisher.qos_reports()
        self.assertEqual(len(reports), 1, reports)
        self.assertEqual(reports[0]["items"][0]["strings"][1], "1;D;2;3;E;4;5;6;")


class StalledVivaClose(StateTest):
    """The accelerated line is open when the session ends, and the publisher
    takes the Viva close but never answers: the close is sent with state
    "exit", and the wait for it ends with its 2 s budget."""

    files = [("game.pak1", 16 * h.MiB)]

    def setUp(self):
        super().setUp()
        self.use_publisher(
            {
                "ip": {"retcode": 0, "object": {"speedup": True, "speedtype": 2, "speed": 300}},
                "viva_close": {"fault": "silent"},
            }
        )

    def test_a_silent_server_holds_the_exit_no_longer_than_the_budget(self):
        process, _ = self.start()
        self.click(process, "download")
        h.wait_for(
            lambda: self.publisher.requests("viva_open"), 30, what="the accelerated line opened"
        )
        seconds, status = self.terminate_and_time(process)
        self.assertEqual(status, 0)
        closes = self.publisher.requests("viva_close")
        self.assertEqual([c["body"].get("state") for c in closes], ["exit"], closes)
        # The 2 s budget and the modules' own stop; the cut came at libcurl's
        # next progress call before, up to a second later.
        self.assertLess(seconds, 2.7)


class SignInComponentRefused(StateTest):
    files = [("game.pak1", 64 * 1024)]

    def test_a_component_that_refuses_to_start_is_said_and_the_download_goes_on(self):
        component = os.environ.get("VSSO_REFUSING")
        if not component:
            self.skipTest("VSSO_REFUSING names the refusing component (ctest sets it)")
        shutil.copy(component, os.path.join(self.player.program, "libVantorSSO.so"))
        process, _ = self.start()
        box = self.dialog(process, "错误")
        self.assertEqual(box["text"], "登录组件初始化失败！")
        h.click_rect(self.x.display, box["buttons"]["ok"])
        self.wait(process, lambda s: not s["dialogs"], "the box closed")
        self.click(process, "download")
        self.shown(process, "complete", timeout=60)


class SameportFileServer(h.samplegame.FileServer):
    """The local file server again on the port it had (the program's list
    names it)."""

    def __init__(self, root, port):
        self.process = subprocess.Popen(
            [sys.executable, h.samplegame.FILESERVER, "--root", root, "--port", str(port)],
            stdout=subprocess.PIPE,
            text=True,
        )
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening "):
            self.stop()
            raise RuntimeError("file server did not start again: %r" % line)
        self.port = port


if __name__ == "__main__":
    unittest.main()
