"""The Debian package as a player's machine gets it.

Builds the package with cpack from the build folder, then checks what it
holds, that apt would install it with its dependencies, that the desktop
files validate, and that the programs run from the unpacked tree and keep
their state in the user's data folder, not beside the program.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "sample-game"))
import samplegame  # noqa: E402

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
        for name in ["ferrovane", "ferrovane-cli", "libNimbraDL.so", "libVantorSSO.so",
                     "skin/ZELRes_Tarsk.zip", "ferrovane.installed"]:
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)
        for program in ["ferrovane", "ferrovane-cli"]:
            link = os.path.join(self.root, "usr/bin", program)
            self.assertEqual(os.readlink(link), "../lib/ferrovane/" + program)
        share = os.path.join(self.root, "usr/share")
        for name in ["applications/%s.desktop" % APP_ID, "metainfo/%s.metainfo.xml" % APP_ID,
                     "icons/hicolor/48x48/apps/%s.png" % APP_ID, "icons/hicolor/256x256/apps/%s.png" % APP_ID,
                     "icons/hicolor/scalable/apps/%s.svg" % APP_ID]:
            self.assertTrue(os.path.isfile(os.path.join(share, name)), name)

    def test_control_fields_name_the_libraries_it_needs(self):
        self.assertEqual(self.field("Package"), "ferrovane")
        self.assertEqual(self.field("Section"), "games")
        depends = self.field("Depends")
        for library in ["libcurl4", "libsqlcipher", "libgoogle-glog", "libgtk-3-0", "libwebkit2gtk-4.1"]:
            self.assertIn(library, depends)

    def test_apt_accepts_it(self):
        # A simulated install resolves every dependency without changing the system.
        simulated = run(["apt-get", "install", "--simulate", "-o", "Debug::NoLocking=1",
                         self.package])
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
        env = samplegame.isolated_environment(os.path.join(home, "runtime"))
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

    def test_installed_program_downloads_with_its_state_in_the_data_folder(self):
        served = os.path.join(self.work, "served")
        tasks = samplegame.make_files(served, [("game.pak", 1 << 20), ("readme.txt", 1000)])
        server = samplegame.FileServer(served)
        try:
            # The publisher's list, shipped beside the installed programs.
            built = os.path.join(self.work, "built")
            samplegame.make_program_folder(built, os.path.join(BUILD, "bin"),
                                           samplegame.manifest(server, tasks))
            # A tree of its own, so the other tests keep a package without a list.
            root = os.path.join(self.work, "root-with-list")
            shutil.copytree(self.root, root, symlinks=True)
            folder = os.path.join(root, "usr/lib/ferrovane")
            os.makedirs(os.path.join(folder, "Database"), exist_ok=True)
            shutil.copy2(os.path.join(built, "Database", "conf.db"), os.path.join(folder, "Database"))
            env = self.player_environment("player")
            downloads = os.path.join(env["HOME"], "Games")
            done = run([os.path.join(root, "usr/bin/ferrovane-cli"), "--dir", downloads,
                        "--limit", "unlimited"], env=env, stdin=subprocess.DEVNULL)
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

if __name__ == "__main__":
    unittest.main()
