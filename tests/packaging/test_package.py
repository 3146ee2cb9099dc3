"""The Debian package as a player's machine gets it.

Builds the package with cpack from the build folder, then checks what it
holds, that apt would install it with its dependencies, that the desktop
files validate, and that the programs run from the unpacked tree and keep
their state in the user's data folder, not beside the program.
"""
import glob
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sample-game")
)
import samplegame  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "desktop"))
import desktop_harness  # noqa: E402

BUILD = os.environ["FERROVANE_BUILD"]
SOURCE = os.environ["FERROVANE_SOURCE"]
APP_ID = "org.ferrovane.Ferrovane"


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=180, **kwargs)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ferrovane-package-")
        made = run(["cpack", "-G", "DEB", "-B", cls.work], cwd=BUILD)
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        packages = glob.glob(os.path.join(cls.work, "ferrovane_*.deb"))
        assert len(packages) == 1, packages
        cls.package = packages[0]
        cls.root = os.path.join(cls.work, "root")
        unpacked = run(["dpkg-deb", "-x", cls.package, cls.root])
        assert unpacked.returncode == 0, unpacked.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.package, name]).stdout.strip()

    def test_holds_the_program_folder_and_links(self):
        folder = os.path.join(self.root, "usr/lib/ferrovane")
        for name in [
            "ferrovane",
            "ferrovane-cli",
            "libNimbraDL.so",
            "libVantorSSO.so",
            "skin/ZELRes_Tarsk.zip",
            "ferrovane.installed",
        ]:
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        for program in ["ferrovane", "ferrovane-cli"]:
            link = os.path.join(self.root, "usr/bin", program)
            self.assertEqual(os.readlink(link), "../lib/ferrovane/" + program)
        share = os.path.join(self.root, "usr/share")
        for name in [
            "applications/%s.desktop" % APP_ID,
            "metainfo/%s.metainfo.xml" % APP_ID,
            "icons/hicolor/48x48/apps/%s.png" % APP_ID,
            "icons/hicolor/256x256/apps/%s.png" % APP_ID,
            "icons/hicolor/scalable/apps/%s.svg" % APP_ID,
        ]:
            self.assertTrue(os.path.isfile(os.path.join(share, name)), name)

    def test_ships_the_window_without_its_test_probe(self):
        folder = os.path.join(self.root, "usr/lib/ferrovane")
        self.assertFalse(os.path.exists(os.path.join(folder, "ferrovane-probed")))
        self.assert_no_shipped_file_holds(b"FERROVANE_UI_PROBE")

    def test_ships_no_test_build_and_reads_no_test_setting(self):
        # The stand-ins' QoS service and report timers reach only the test
        # builds; the shipped programs never look for those variables.
        folder = os.path.join(self.root, "usr/lib/ferrovane")
        self.assertFalse(os.path.exists(os.path.join(folder, "ferrovane-cli-standin")))
        self.assert_no_shipped_file_holds(b"FERROVANE_TEST_", b"FERROVANE_QOS_")

    def assert_no_shipped_file_holds(self, *markers):
        for top, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(top, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        content = f.read()
                    for marker in markers:
                        self.assertNotIn(marker, content, path)

    def test_control_fields_name_the_libraries_it_needs(self):
        self.assertEqual(self.field("Package"), "ferrovane")
        self.assertEqual(self.field("Section"), "games")
        depends = self.field("Depends")
        for library in [
            "libcurl4",
            "libsqlcipher",
            "libgoogle-glog",
            "libgtk-3-0",
            "libwebkit2gtk-4.1",
        ]:
            self.assertIn(library, depends)
        # Folders and addresses open with xdg-open; without it a box says so.
        self.assertIn("xdg-utils", self.field("Recommends"))
        self.assertIn("fonts-wqy-microhei | fonts-noto-cjk", self.field("Recommends"))

    def test_apt_accepts_it(self):
        # A simulated install resolves every dependency without changing the system.
        simulated = run(
            ["apt-get", "install", "--simulate", "-o", "Debug::NoLocking=1", self.package]
        )
        self.assertEqual(simulated.returncode, 0, simulated.stdout + simulated.stderr)
        self.assertIn("Inst ferrovane", simulated.stdout)

    def test_desktop_files_validate(self):
        desktop = os.path.join(SOURCE, "packaging", APP_ID + ".desktop")
        checked = run(["desktop-file-validate", desktop])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        metainfo = os.path.join(SOURCE, "packaging", APP_ID + ".metainfo.xml")
        checked = run(["appstreamcli", "validate", "--no-net", metainfo])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def player_environment(self, name):
        home = tempfile.mkdtemp(prefix=name + "-", dir=self.work)
        env = samplegame.isolated_environment(os.path.join(home, "runtime"), "en_US.UTF-8")
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
        return env

    def test_without_a_shipped_list_the_program_says_so_and_writes_nothing_beside_itself(self):
        env = self.player_environment("no-list")
        program = os.path.join(self.root, "usr/bin/ferrovane-cli")
        helped = run([program, "--help"], env=env)
        self.assertEqual(helped.returncode, 0, helped.stderr)
        started = run([program], env=env)
        self.assertEqual(started.returncode, 4, started.stdout + started.stderr)
        self.assertIn("no game configuration", started.stderr)
        folder = os.path.join(self.root, "usr/lib/ferrovane")
        self.assertFalse(os.path.exists(os.path.join(folder, "Database")))
        self.assertFalse(os.path.exists(os.path.join(folder, "Logs")))

    def test_the_installed_program_finds_its_catalogues(self):
        for language in ("zh_CN", "en"):
            self.assertTrue(
                os.path.isfile(
                    os.path.join(
                        self.root, "usr/share/locale", language, "LC_MESSAGES/ferrovane.mo"
                    )
                ),
                language,
            )
        env = self.player_environment("languages")
        program = os.path.join(self.root, "usr/bin/ferrovane-cli")
        english = run([program, "--limit", "fast"], env=env)
        self.assertIn("bad argument", english.stderr, "English from <prefix>/share/locale")
        chinese = run([program, "--limit", "fast"], env=dict(env, LANG="zh_CN.UTF-8"))
        self.assertIn("无效的参数", chinese.stderr)

    def test_installed_program_downloads_with_its_state_in_the_data_folder(self):
        served = os.path.join(self.work, "served")
        tasks = samplegame.make_files(served, [("game.pak", 1 << 20), ("readme.txt", 1000)])
        server = samplegame.FileServer(served)
        try:
            # The publisher's list, shipped beside the installed programs.
            built = os.path.join(self.work, "built")
            samplegame.make_program_folder(
                built, os.path.join(BUILD, "bin"), samplegame.manifest(server, tasks)
            )
            # A tree of its own, so the other tests keep a package without a list.
            root = os.path.join(self.work, "root-with-list")
            shutil.copytree(self.root, root, symlinks=True)
            folder = os.path.join(root, "usr/lib/ferrovane")
            os.makedirs(os.path.join(folder, "Database"), exist_ok=True)
            shutil.copy2(
                os.path.join(built, "Database", "conf.db"), os.path.join(folder, "Database")
            )
            env = self.player_environment("player")
            downloads = os.path.join(env["HOME"], "Games")
            done = run(
                [
                    os.path.join(root, "usr/bin/ferrovane-cli"),
                    "--dir",
                    downloads,
                    "--limit",
                    "unlimited",
                ],
                env=env,
                stdin=subprocess.DEVNULL,
            )
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        finally:
            server.stop()
        for name, _, md5, _ in tasks:
            self.assertEqual(samplegame.md5_of(os.path.join(downloads, name)), md5, name)
        data = os.path.join(env["XDG_DATA_HOME"], "ferrovane")
        for name in ["Database/conf.db", "Database/reg.db", "Logs"]:
            self.assertTrue(os.path.exists(os.path.join(data, name)), name)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "Database"))), ["conf.db"])
        self.assertFalse(os.path.exists(os.path.join(folder, "Logs")))


class InstalledFromTheMenu(unittest.TestCase):
    """`cmake --install` into a scratch prefix of read-only folders, then the
    menu entry's Exec line started the way a desktop starts it (gio launch,
    the prefix's bin on PATH) under Xvfb: the window comes up and the state
    goes to the user's data folder."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ferrovane-install-")
        cls.prefix = os.path.join(cls.work, "prefix")
        installed = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        if installed.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + installed.stdout + installed.stderr)
        cls.folder = os.path.join(cls.prefix, "lib/ferrovane")
        served = os.path.join(cls.work, "served")
        cls.tasks = samplegame.make_files(served, [("game.pak", 256 << 10), ("readme.txt", 1000)])
        cls.server = samplegame.FileServer(served)
        built = os.path.join(cls.work, "built")
        samplegame.make_program_folder(
            built, os.path.join(BUILD, "bin"), samplegame.manifest(cls.server, cls.tasks)
        )
        os.makedirs(os.path.join(cls.folder, "Database"))
        shutil.copy2(
            os.path.join(built, "Database", "conf.db"), os.path.join(cls.folder, "Database")
        )
        for top, folders, _ in os.walk(cls.prefix):
            for name in folders + ["."]:
                os.chmod(os.path.join(top, name), 0o555)
        cls.display = desktop_harness.Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()
        cls.server.stop()
        for top, folders, _ in os.walk(cls.prefix):
            for name in folders + ["."]:
                os.chmod(os.path.join(top, name), 0o755)
        shutil.rmtree(cls.work, ignore_errors=True)

    def menu_entry(self):
        return os.path.join(self.prefix, "share/applications", APP_ID + ".desktop")

    def test_exec_line_names_the_installed_program(self):
        with open(self.menu_entry()) as f:
            exec_line = next(line for line in f if line.startswith("Exec="))[len("Exec=") :]
        program = shutil.which(shlex.split(exec_line)[0], path=os.path.join(self.prefix, "bin"))
        self.assertIsNotNone(program, exec_line)
        self.assertEqual(
            os.path.realpath(program), os.path.join(os.path.realpath(self.folder), "ferrovane")
        )

    def test_started_from_the_menu_shows_its_window_and_keeps_state_in_the_data_folder(self):
        home = os.path.join(self.work, "home")
        probe = os.path.join(self.work, "ui-state.json")
        env = samplegame.isolated_environment(os.path.join(self.work, "runtime"))
        env.update(
            HOME=home,
            XDG_DATA_HOME=os.path.join(home, ".local/share"),
            XDG_CONFIG_HOME=os.path.join(home, ".config"),
            DISPLAY=self.display.display,
            PATH=os.path.join(self.prefix, "bin") + os.pathsep + env.get("PATH", ""),
            FERROVANE_UI_PROBE=probe,
            NO_AT_BRIDGE="1",
            GTK_A11Y="none",
            WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1",
            WEBKIT_DISABLE_COMPOSITING_MODE="1",
        )
        env.pop("WAYLAND_DISPLAY", None)
        # The program inherits gio's output: a file, not a pipe this test would wait on.
        with open(os.path.join(self.work, "launch.log"), "w+") as log:
            launched = subprocess.run(
                ["gio", "launch", self.menu_entry()],
                env=env,
                stdout=log,
                stderr=subprocess.STDOUT,
                stdin=subprocess.DEVNULL,
                timeout=60,
            )
            log.seek(0)
            self.assertEqual(launched.returncode, 0, log.read())
        program = os.path.join(os.path.realpath(self.folder), "ferrovane")
        pid = desktop_harness.wait_for(
            lambda: _process_running(program), 20, what="the menu's program"
        )
        try:
            desktop_harness.wait_for(
                lambda: _shown_window(self.display.display, pid, "Ferrovane"),
                30,
                what="the main window",
            )
            data = os.path.join(env["XDG_DATA_HOME"], "ferrovane")
            desktop_harness.wait_for(
                lambda: os.path.exists(os.path.join(data, "Database/reg.db")),
                20,
                what="reg.db in the data folder",
            )
            self.assertTrue(os.path.isdir(os.path.join(data, "Logs")))
            # The installed window has no state probe: a state request, with
            # the tests' variable set, writes nothing and does not end it.
            os.kill(pid, signal.SIGUSR2)
            time.sleep(1)
            self.assertFalse(os.path.exists(probe))
            self.assertIsNotNone(_process_running(program))
        finally:
            os.kill(pid, signal.SIGTERM)
            desktop_harness.wait_for(
                lambda: not os.path.exists("/proc/%d" % pid), 20, what="the program to end"
            )
        self.assertEqual(sorted(os.listdir(os.path.join(self.folder, "Database"))), ["conf.db"])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "Logs")))


def _process_running(program):
    """The pid of a live process running `program` (the desktop started it,
    so it is not this test's child)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) == program:
                with open("/proc/%s/stat" % entry) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] != "Z":
                        return int(entry)
        except OSError:
            continue
    return None


def _shown_window(display, pid, title):
    """True once `pid` shows a window titled `title` on `display` (as the X
    server sees it: xdotool, not the program's word)."""
    found = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^%s$" % title],
        env=dict(os.environ, DISPLAY=display),
        capture_output=True,
        text=True,
        timeout=10,
    )
    return found.returncode == 0 and found.stdout.strip() != ""


if __name__ == "__main__":
    unittest.main()
