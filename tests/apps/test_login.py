"""ferrovane-cli signing in, end to end: the real program in a program folder
with the real sign-in component, against the stand-in's sign-in services
(login endpoint and account-flag server) and the local file server.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import glob
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "sample-game"))
import samplegame  # noqa: E402

BIN = os.environ.get("FERROVANE_BIN", os.path.join(os.getcwd(), "bin"))
RUNNER = os.path.join(HERE, "..", "login", "sso_runner.py")
PASSWORD = "alice-pw-q8v3"
SCENARIO = {
    "sso": {
        "accounts": [
            {
                "account": "alice",
                "uin": "10001",
                "password": PASSWORD,
                "nick": "Alice",
                "flags": "00000000000040008004000000000000002000",
            }
        ],
        "failures": {"carol": 5},
    }
}


class SignInTest(unittest.TestCase):
    """A player with a program folder, a download folder and XDG folders of
    their own, and the stand-in's sign-in services."""

    # Cleanups, not tearDown, for what setUp starts: they run when setUp
    # fails half-way too.
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrovane-login-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.program = os.path.join(self.work, "program")
        self.downloads = os.path.join(self.work, "downloads")
        self.env = samplegame.isolated_environment(
            os.path.join(self.work, "runtime"), "en_US.UTF-8"
        )
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.work, "config")
        self.env["XDG_DATA_HOME"] = os.path.join(self.work, "data")
        scenario = os.path.join(self.work, "scenario.json")
        with open(scenario, "w") as f:
            json.dump(SCENARIO, f)
        ready = os.path.join(self.work, "ready.json")
        self.stand_in = subprocess.Popen(
            [sys.executable, RUNNER, "--scenario", scenario, "--ready-file", ready],
            stdout=subprocess.DEVNULL,
        )
        self.addCleanup(self.stand_in.wait, timeout=10)
        self.addCleanup(self.stand_in.send_signal, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while not os.path.exists(ready) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(ready) as f:
            self.ports = json.load(f)
        self.write_settings("http://127.0.0.1:%d/sso/login" % self.ports["sso_http"])
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()

    def write_settings(self, login_url, flag_port=None):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "ferrovane")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "sso.conf"), "w") as f:
            f.write(
                "LoginUrl=%s\nFlagServerHost=127.0.0.1\nFlagServerPort=%d\n"
                % (login_url, flag_port or self.ports["sso_flags"])
            )

    def make_program(self, files):
        served = os.path.join(self.work, "served")
        tasks = samplegame.make_files(served, files)
        self.server = samplegame.FileServer(served)
        samplegame.make_program_folder(self.program, BIN, samplegame.manifest(self.server, tasks))
        shutil.copy2(
            os.path.join(BIN, "libVantorSSO.so"), os.path.join(self.program, "libVantorSSO.so")
        )

    def cli(self, *arguments, password=None, timeout=120):
        return subprocess.run(
            [os.path.join(self.program, "ferrovane-cli"), *arguments],
            env=self.env,
            input=password if password is not None else "",
            capture_output=True,
            text=True,
            timeout=timeout,
        )

    def store(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "ferrovane", "sso", "accounts")

    def logs(self):
        text = ""
        for path in glob.glob(os.path.join(self.program, "Logs", "*")):
            with open(path, errors="replace") as f:
                text += f.read()
        return text


class SignInAndRun(SignInTest):
    def test_a_remembered_sign_in_is_used_by_the_next_run_and_reaches_the_installer(self):
        self.make_program([("game.pak", 3 << 20), ("readme.txt", 1000)])
        login = self.cli("login", "alice", "--remember", "--auto", password=PASSWORD + "\n")
        self.assertEqual(login.returncode, 0, login.stderr)
        self.assertIn("signed in as Alice (10001)", login.stdout)

        mode = stat.S_IMODE(os.stat(self.store()).st_mode)
        self.assertEqual(mode, 0o600)
        with open(self.store()) as f:
            self.assertNotIn(PASSWORD, f.read())

        accounts = self.cli("accounts")
        self.assertEqual(accounts.returncode, 0, accounts.stderr)
        self.assertIn("alice Alice (10001), saved sign-in, signs in by itself", accounts.stdout)

        run = self.cli("--dir", self.downloads, "--limit", "1000")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("signed in as Alice (10001)\n", run.stdout)
        progress = [line for line in run.stdout.splitlines() if line.startswith("progress")]
        self.assertTrue(any("[Alice (10001)]" in line for line in progress), run.stdout)
        session = samplegame.dump(BIN, self.program)["reg.db"]["common"]["session_id"]
        log = os.path.join(self.downloads, samplegame.INSTALLER_LOG)
        deadline = time.monotonic() + 10
        while not os.path.exists(log) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(
            os.path.exists(log),
            "no installer run; the program said:\n%s\nits log ends:\n%s"
            % (run.stdout[-3000:], self.logs()[-6000:]),
        )
        with open(log) as f:
            self.assertEqual(
                f.read().splitlines(), ["/source xiazaiqi /guid %s /uin 10001" % session]
            )
        self.assertNotIn(PASSWORD, self.logs())

        logout = self.cli("logout")
        self.assertEqual(logout.returncode, 0, logout.stderr)
        self.assertIn("forgot the remembered sign-in of alice", logout.stdout)
        self.assertIn("remembered accounts: none", self.cli("accounts").stdout)


class BadSignIns(SignInTest):
    def setUp(self):
        super().setUp()
        self.make_program([("readme.txt", 1000)])

    def test_each_failure_is_said_plainly_and_no_password_is_logged(self):
        cases = [
            # The kind of failure in the program's words (the component's own,
            # "wrong password" and the like, only in the debug output).
            ("alice", "not-" + PASSWORD, 5, "wrong account or password (code 1)"),
            ("mallory", "mallory-pw-1", 5, "wrong account or password (code 2)"),
            ("carol", "carol-pw-2", 5, "this account cannot sign in for now"),
            ("alice", "", 64, "no password given"),
        ]
        for account, password, status, text in cases:
            with self.subTest(account=account, text=text):
                result = self.cli("login", account, password=password + "\n" if password else "")
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertIn(text, result.stderr)
                if password:
                    self.assertNotIn(password, result.stdout + result.stderr)
        self.assertNotIn(PASSWORD, self.logs())
        self.assertFalse(os.path.exists(self.store()), "nothing remembered")

    def test_an_unreachable_login_server_fails_the_sign_in(self):
        probe = __import__("socket").socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        self.write_settings("http://127.0.0.1:%d/sso/login" % port)
        result = self.cli("login", "alice", password=PASSWORD + "\n")
        self.assertEqual(result.returncode, 5)
        self.assertIn("cannot be reached", result.stderr)

    def test_without_a_login_server_in_the_settings_it_says_so_at_once(self):
        os.remove(os.path.join(self.env["XDG_CONFIG_HOME"], "ferrovane", "sso.conf"))
        # Within the time-out: no wait for an answer that cannot come.
        result = self.cli("login", "alice", password=PASSWORD + "\n", timeout=30)
        self.assertEqual(result.returncode, 5)
        self.assertIn("LoginUrl", result.stderr)

    def test_a_store_others_can_read_is_refused_and_said_so(self):
        self.assertEqual(
            self.cli("login", "alice", "--remember", "--auto", password=PASSWORD + "\n").returncode,
            0,
        )
        os.chmod(self.store(), 0o644)
        accounts = self.cli("accounts", "--verbose")
        self.assertEqual(accounts.returncode, 0)
        self.assertIn("the remembered accounts cannot be used", accounts.stderr)
        self.assertIn("chmod 600", accounts.stderr, "the component's detail, in the debug output")
        self.assertIn("remembered accounts: none", accounts.stdout)
        run = self.cli("--dir", self.downloads)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("signed in as", run.stdout, "an unsafe store signs nobody in")

    def on_terminal(self, arguments, answer):
        """Runs ferrovane-cli on a pseudo-terminal; at the password prompt
        types `answer` (bytes) or sends it (a signal number). Returns the
        exit status and everything the terminal showed."""
        import pty

        pid, fd = pty.fork()
        if pid == 0:
            program = os.path.join(self.program, "ferrovane-cli")
            os.execve(program, [program, *arguments], self.env)
        output = b""
        answered = False
        while True:
            try:
                chunk = os.read(fd, 1024)
            except OSError:
                break  # the program ended
            if not chunk:
                break
            output += chunk
            if not answered and b"Password: " in output:
                answered = True
                if isinstance(answer, bytes):
                    os.write(fd, answer)
                else:
                    os.kill(pid, answer)
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertTrue(answered, output)
        return os.waitstatus_to_exitcode(status), output.decode(errors="replace")

    def test_on_a_terminal_the_password_is_asked_for_without_echo(self):
        status, text = self.on_terminal(["login", "alice"], (PASSWORD + "\n").encode())
        self.assertEqual(status, 0, text)
        self.assertIn("signed in as Alice (10001)", text)
        self.assertNotIn(PASSWORD, text)

    def test_ctrl_c_at_the_password_prompt_ends_the_sign_in(self):
        status, text = self.on_terminal(["login", "alice"], signal.SIGINT)
        self.assertEqual(status, 130, text)
        self.assertNotIn("signed in", text)

    def test_bad_arguments(self):
        for arguments in (
            ["login", "alice", "--auto"],
            ["accounts", "alice"],
            ["login", "--bogus"],
        ):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.cli(*arguments).returncode, 64)


class StalledServer:
    """A server on 127.0.0.1 that takes the request and never finishes an
    answer: as an account-flag server (trickle) it announces a reply of 1024
    bytes and sends one byte of it a second; otherwise it stays silent.
    `asked` is set once a request has arrived. stop() ends it."""

    def __init__(self, trickle):
        self.trickle = trickle
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.asked = threading.Event()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._serve, daemon=True)]
        self.threads[0].start()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            thread = threading.Thread(target=self._trickle, args=(connection,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _trickle(self, connection):
        with connection:
            connection.settimeout(5)
            try:
                if connection.recv(4096):
                    self.asked.set()
                if self.trickle:
                    connection.sendall(b"\x00\x00\x04\x00")
                while not self.stopping.wait(1):
                    if self.trickle:
                        connection.sendall(b"\x42")
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(timeout=5)
        self.listener.close()


class StalledFlagServer(SignInTest):
    """The account-flag server answers too slowly to ever finish (and, in
    one case, the login server before it does not answer at all)."""

    def setUp(self):
        super().setUp()
        self.make_program([("readme.txt", 1000)])
        self.flags = StalledServer(trickle=True)
        self.addCleanup(self.flags.stop)
        self.write_settings(
            "http://127.0.0.1:%d/sso/login" % self.ports["sso_http"], self.flags.port
        )

    def start_login(self):
        password = os.path.join(self.work, "password")
        with open(password, "w") as f:
            f.write(PASSWORD + "\n")
        with open(password) as typed:
            return subprocess.Popen(
                [os.path.join(self.program, "ferrovane-cli"), "login", "alice"],
                env=self.env,
                stdin=typed,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
            )

    def test_the_sign_in_ends_without_flags_by_the_exchanges_deadline(self):
        started = time.monotonic()
        process = self.start_login()
        try:
            out, err = process.communicate(timeout=30)
        finally:
            process.kill()
            process.wait()
        took = time.monotonic() - started
        self.assertTrue(self.flags.asked.is_set(), "the flag server was asked")
        self.assertEqual(process.returncode, 0, err)
        self.assertIn("signed in as Alice (10001)", out)
        # The exchange's deadline is 10 s; the rest is the program's start.
        self.assertLessEqual(took, 11.0)

    def test_a_quit_signal_during_the_exchange_ends_the_program_within_two_seconds(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                self.flags.asked.clear()
                self.assert_quits_within_two_seconds(
                    self.flags.asked, "the flag server was asked", number, settle=0.2
                )  # well inside the exchange's wait

    def test_a_quit_signal_while_the_login_server_is_silent_ends_within_two_seconds(self):
        login = StalledServer(trickle=False)
        self.addCleanup(login.stop)
        self.write_settings("http://127.0.0.1:%d/sso/login" % login.port, self.flags.port)
        self.assert_quits_within_two_seconds(
            login.asked, "the login server was asked", signal.SIGINT
        )

    def assert_quits_within_two_seconds(self, asked, what, number, settle=0.0):
        """Starts a sign-in, sends `number` once `asked` is set, and expects the
        quit status within 2 s."""
        process = self.start_login()
        try:
            self.assertTrue(asked.wait(15), what)
            time.sleep(settle)
            process.send_signal(number)
            signalled = time.monotonic()
            process.communicate(timeout=10)
            took = time.monotonic() - signalled
        finally:
            process.kill()
            process.communicate()
        self.assertEqual(process.returncode, 130)
        self.assertLess(took, 2.0)


if __name__ == "__main__":
    unittest.main()
