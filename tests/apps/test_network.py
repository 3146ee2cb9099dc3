"""ferrovane-cli with the publisher stand-in: the granted speed, the realtime
report, the QoS datagram, the bulletin and the player's own limit, and
replies that are bad in every way.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import base64
import glob
import hashlib
import hmac
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "sample-game"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "publisher"))
import samplegame  # noqa: E402
import standin  # noqa: E402
import testca  # noqa: E402

BIN = os.environ.get("FERROVANE_BIN", os.path.join(os.getcwd(), "bin"))
MiB = 1 << 20
GRANTED = 4000  # KB/s
BULLETIN = "Maintenance on Sunday 02:00-04:00"
SPEEDUP = {
    "ip": {"retcode": 0, "object": {"speedup": True, "speedtype": 1, "speed": GRANTED}},
    "realtime": {"retcode": 0, "object": {}},
    "bulletin": {"retcode": 0, "message": BULLETIN},
}


class NetworkTest(unittest.TestCase):
    files = [("game.pak1", 8 * MiB), ("readme.txt", 1000)]
    scenario = SPEEDUP
    # The test build reports to the stand-in named by the environment.
    cli = samplegame.STANDIN_CLI

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrovane-net-")
        self.program = os.path.join(self.work, "program")
        self.downloads = os.path.join(self.work, "downloads")
        self.tasks = samplegame.make_files(os.path.join(self.work, "served"), self.files)
        self.server = samplegame.FileServer(os.path.join(self.work, "served"))
        self.publisher = standin.PublisherProcess(self.make_scenario(), tls=self.make_tls())
        manifest = samplegame.manifest(self.server, self.manifest_tasks())
        manifest["common"].update(
            standin.policy_settings(self.publisher.ports["http"], scheme=self.publisher.scheme)
        )
        samplegame.make_program_folder(self.program, BIN, manifest, cli=self.cli)
        env = samplegame.isolated_environment(os.path.join(self.work, "runtime"), "en_US.UTF-8")
        env["FERROVANE_TEST_REPORT_PERIOD_MS"] = "300"
        self.env = standin.qos_environment(env, self.publisher)

    def make_scenario(self):
        return self.scenario

    def make_tls(self):
        """The stand-in's certificate files for HTTPS; None serves plain HTTP."""
        return None

    def manifest_tasks(self):
        return self.tasks

    def tearDown(self):
        self.publisher.stop()
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def run_cli(self, *extra, timeout=120):
        command = [os.path.join(self.program, "ferrovane-cli"), "--dir", self.downloads, *extra]
        started = time.monotonic()
        result = subprocess.run(
            command,
            env=self.env,
            capture_output=True,
            text=True,
            timeout=timeout,
            stdin=subprocess.DEVNULL,
        )
        result.seconds = time.monotonic() - started
        return result

    def assert_files_correct(self):
        for name, _, md5, _ in self.tasks:
            self.assertEqual(samplegame.md5_of(os.path.join(self.downloads, name)), md5, name)


class GrantedSpeed(NetworkTest):
    def test_downloads_at_the_granted_speed_and_reports_to_the_stand_in(self):
        result = self.run_cli()
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assert_files_correct()
        self.assertIn("limit: %d KB/s (IP policy)" % GRANTED, output)
        self.assertIn("bulletin: " + BULLETIN, output)
        # 8 MiB at the default 1000 KB/s would take over eight seconds.
        self.assertLess(result.seconds, 7, output)

        requests = self.publisher.requests()
        self.assertTrue(requests)
        self.assertTrue(
            all(r["signature_ok"] for r in requests), [r for r in requests if not r["signature_ok"]]
        )
        endpoints = {r["endpoint"] for r in requests}
        self.assertTrue({"ip", "bulletin", "realtime"} <= endpoints, endpoints)
        realtime = self.publisher.requests("realtime")[-1]["body"]
        self.assertEqual(realtime["client_status"], 4)
        self.assertGreater(realtime["total_size"], 8 * MiB)

        deadline = time.monotonic() + 5
        while not self.publisher.qos_reports() and time.monotonic() < deadline:
            time.sleep(0.05)
        reports = self.publisher.qos_reports()
        self.assertEqual(len(reports), 1, reports)
        item = reports[0]["items"][0]
        self.assertEqual(reports[0]["business_id"], 109)
        self.assertEqual(item["qos_id"], 1002)
        self.assertEqual(item["ints"][2], 1, "complete")
        self.assertGreater(item["ints"][4], 8000, "downloaded KB")
        self.assertEqual(item["ints"][17], 1, "speed-up from the IP policy")
        # The installer may be booked just after the completion that sends the report.
        self.assertIn(
            item["strings"][6], ("game.pak1;readme.txt;", "game.pak1;readme.txt;install.sh;")
        )

    def test_the_players_own_limit_is_kept_and_the_smaller_one_wins(self):
        result = self.run_cli("--limit", "2500")
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assertIn("limit: 2500 KB/s (user)", output)
        setting = samplegame.dump(BIN, self.program)["reg.db"]["setting"]
        self.assertEqual(str(setting.get("download_speed")), "2500", setting)
        cleared = self.run_cli("--limit", "off")
        self.assertEqual(cleared.returncode, 0, cleared.stdout + cleared.stderr)
        setting = samplegame.dump(BIN, self.program)["reg.db"]["setting"]
        self.assertIn(
            str(setting.get("download_limit")),
            ("0", "false", "False"),
            "%s\n%s%s" % (setting, cleared.stdout, cleared.stderr),
        )


class VivaAtExit(NetworkTest):
    """The IP policy grants an accelerated line (speedtype 2): it opens while
    the file downloads, and the end of the session closes it with state
    "exit" at the server before the program's network parts stop. Every
    channel of the log is on: the HTTP client's lines are written."""

    files = [("game.pak1", 16 * MiB)]
    scenario = {"ip": {"retcode": 0, "object": {"speedup": True, "speedtype": 2, "speed": 300}}}

    def test_the_last_viva_close_reaches_the_server_and_the_client_logs(self):
        logs = os.path.join(self.program, "Logs")
        os.makedirs(logs, exist_ok=True)
        with open(os.path.join(logs, "LogConfig.cfg"), "w") as f:
            f.write("any")
        process = subprocess.Popen(
            [os.path.join(self.program, "ferrovane-cli"), "--dir", self.downloads],
            env=self.env,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            stdin=subprocess.DEVNULL,
        )
        try:
            deadline = time.monotonic() + 30
            while not self.publisher.requests("viva_open") and time.monotonic() < deadline:
                self.assertIsNone(process.poll(), "the download ended before the line opened")
                time.sleep(0.1)
            self.assertTrue(self.publisher.requests("viva_open"), "the accelerated line opened")
            self.assertEqual(self.publisher.requests("viva_close"), [])
            started = time.monotonic()
            process.send_signal(signal.SIGTERM)
            output, _ = process.communicate(timeout=10)
            seconds = time.monotonic() - started
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        self.assertEqual(process.returncode, 130, output)  # interrupted
        self.assertLess(seconds, 4, "the last requests wait 2 s at most")
        closes = self.publisher.requests("viva_close")
        self.assertEqual([c["body"].get("state") for c in closes], ["exit"], closes)
        self.assertTrue(closes[0]["signature_ok"])
        with open(os.path.join(logs, "Ferrovane.INFO"), errors="replace") as f:
            log = f.read()
        for label in ("Ip policy response : (0)-", "Viva open policy response : (0)-"):
            self.assertIn(label, log)


class ShippedProgram(NetworkTest):
    """The program as it is installed, run with the test build's variables
    pointing at the stand-in: its QoS service is the packaged one (none in
    this build), so no datagram reaches the stand-in."""

    cli = "ferrovane-cli"

    def test_the_environment_does_not_choose_where_the_qos_report_goes(self):
        result = self.run_cli()
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assert_files_correct()
        self.assertIn("limit: %d KB/s (IP policy)" % GRANTED, output)
        # A datagram sent before the program ended is already queued at the
        # collector: give its thread a moment to read it.
        deadline = time.monotonic() + 1
        while not self.publisher.qos_reports() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.publisher.qos_reports(), [])


class AccountPolicy(NetworkTest):
    """A player signed in through the stand-in's sign-in services: the next
    run asks for the account's policy with the account, signed."""

    scenario = dict(
        SPEEDUP,
        uin={"retcode": 0, "object": {"speedup": True, "speedtype": 1, "speed": GRANTED}},
        sso={
            "accounts": [
                {"account": "alice", "uin": "10001", "password": "s3cret", "nick": "Alice"}
            ]
        },
    )

    def test_a_signed_in_run_requests_the_account_policy_with_the_account(self):
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.work, "config")
        self.env["XDG_DATA_HOME"] = os.path.join(self.work, "data")
        os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "ferrovane"))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "ferrovane", "sso.conf"), "w") as f:
            f.write(
                "LoginUrl=http://127.0.0.1:%d/sso/login\nFlagServerHost=127.0.0.1\nFlagServerPort=%d\n"
                % (self.publisher.ports["sso_http"], self.publisher.ports["sso_flags"])
            )
        shutil.copy2(
            os.path.join(BIN, "libVantorSSO.so"), os.path.join(self.program, "libVantorSSO.so")
        )
        login = subprocess.run(
            [os.path.join(self.program, "ferrovane-cli"), "login", "alice", "--remember", "--auto"],
            env=self.env,
            input="s3cret\n",
            capture_output=True,
            text=True,
            timeout=60,
        )
        self.assertEqual(login.returncode, 0, login.stdout + login.stderr)

        result = self.run_cli()
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assertIn("signed in as Alice (10001)", output)
        requests = self.publisher.requests("uin")
        self.assertTrue(requests, self.publisher.requests())
        self.assertTrue(all(r["signature_ok"] for r in requests), requests)
        self.assertEqual(str(requests[-1]["body"]["uin"]), "10001")
        self.assert_files_correct()


class BadReplies(NetworkTest):
    files = [("game.pak1", 256 * 1024)]
    scenario = {
        "ip": {"fault": "huge"},
        "realtime": "this is not JSON",
        "bulletin": {"retcode": "0", "message": 5},
        "lastversion": {"fault": "redirect"},
    }

    def test_bad_replies_leave_the_default_limit_and_the_download_completes(self):
        result = self.run_cli()
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assert_files_correct()
        self.assertIn("limit: 1000 KB/s (default)", output)
        self.assertNotIn("IP policy", output)
        self.assertNotIn("bulletin:", output)


class PublisherStandIn(unittest.TestCase):
    """The stand-in itself: signatures checked on its own, plug-in services."""

    def post(self, publisher, path, body):
        request = urllib.request.Request(
            publisher.url(path),
            data=json.dumps(body).encode(),
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(request, timeout=5) as answer:
                return answer.status, json.loads(answer.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def test_signatures_services_and_static_files(self):
        work = tempfile.mkdtemp(prefix="ferrovane-publisher-test-")
        self.addCleanup(shutil.rmtree, work, True)
        services = os.path.join(work, "services")
        os.makedirs(services)
        stopped = os.path.join(work, "stopped")
        with open(os.path.join(services, "probe.py"), "w") as f:
            f.write(
                "class Service:\n"
                "    def __init__(self, scenario, host):\n"
                "        self.scenario, self.host = scenario, host\n"
                "    def start(self):\n"
                "        return {'probe': self.scenario['port'], 'probe_host': self.host}\n"
                "    def stop(self):\n"
                "        open(%r, 'w').close()\n" % stopped
            )
        www = os.path.join(work, "www", "client")
        os.makedirs(www)
        with open(os.path.join(www, "client_down.shtml"), "w") as f:
            f.write("<p>news</p>")
        publisher = standin.PublisherProcess(
            {"probe": {"port": 4242}, "ip": SPEEDUP["ip"]},
            ("--services", services, "--www", os.path.join(work, "www")),
        )
        try:
            self.assertEqual(publisher.ports["probe"], 4242)
            self.assertEqual(publisher.ports["probe_host"], "127.0.0.1")
            host = "127.0.0.1:%d" % publisher.ports["http"]
            body = {
                "bizid": 7,
                "guid": "g" * 32,
                "seckey": "5678kmqa9tw",
                "user_id": "Qw7ErTy8UiOpAsDf9GhJkLzXcVbNm3Pq",
            }
            text = "POST%s/policy/ip?bizid=7&guid=%s&seckey=5678kmqa9tw&user_id=%s" % (
                host,
                body["guid"],
                body["user_id"],
            )
            body["signature"] = base64.b64encode(
                hmac.new(b"Lm4NbVcX2ZaSdFgH6JkLqWeRtY8UiOp1", text.encode(), hashlib.sha1).digest()
            ).decode()
            self.assertEqual(self.post(publisher, "/policy/ip", body), (200, SPEEDUP["ip"]))
            self.assertEqual(
                self.post(publisher, "/policy/ip", dict(body, bizid=8)), (403, {"retcode": 403})
            )
            self.assertEqual([r["signature_ok"] for r in publisher.requests("ip")], [True, False])
            with urllib.request.urlopen(
                publisher.url("/client/client_down.shtml"), timeout=5
            ) as page:
                self.assertEqual(page.headers["Content-Type"], "text/html")
                self.assertEqual(page.read(), b"<p>news</p>")
            with self.assertRaises(urllib.error.HTTPError):
                urllib.request.urlopen(publisher.url("/../../etc/passwd"), timeout=5)
        finally:
            publisher.stop()
        self.assertTrue(os.path.exists(stopped), "the service was stopped")


OTHER_INSTALLER = "other-setup.exe"
OTHER_INSTALLER_LOG = "other-installer-ran.txt"


class LatestVersion(NetworkTest):
    """The server's latest version lists other files and another installer.
    Only a reply over HTTPS whose certificate the program trusts may replace
    conf.db's list: any other reply is "no new version", and conf.db's game
    and its own installer are what the run fetches and starts."""

    files = [("game-v1.pak", 64 * 1024), ("game-v2.pak", 96 * 1024)]
    scheme = "http"
    trusted_ca = None  # "test" (the stand-in's own authority), "other", or None

    def manifest_tasks(self):
        return [self.tasks[0], self.tasks[2]]

    def latest_reply(self):
        new = [self.tasks[1], self.serve_other_installer()]
        listing = lambda field: ";".join(field(task) for task in new)
        return {
            "retcode": 0,
            "object": {
                "size": listing(lambda t: str(t[1])),
                "md5": listing(lambda t: t[2]),
                "url": listing(lambda t: self.server.url(t[0])),
                "save_as": listing(lambda t: t[0]),
                "version_id": listing(lambda t: "2.0.0"),
            },
        }

    def make_scenario(self):
        return dict(SPEEDUP, lastversion=self.latest_reply())

    def make_tls(self):
        if self.scheme != "https":
            return None
        certs = os.path.join(self.work, "certs")
        self.authorities = {name: testca.make_test_ca(certs, name) for name in ("test", "other")}
        return self.authorities["test"]

    def serve_other_installer(self):
        """Serves the other installer beside the game, so it could be fetched;
        its task entry."""
        path = os.path.join(self.work, "served", OTHER_INSTALLER)
        with open(path, "w") as f:
            f.write(
                samplegame.INSTALLER_SCRIPT.replace(samplegame.INSTALLER_LOG, OTHER_INSTALLER_LOG)
            )
        return OTHER_INSTALLER, os.path.getsize(path), samplegame.md5_of(path), 1

    def run_latest(self):
        dump = os.path.join(self.program, "manifest.json")
        with open(dump) as f:
            manifest = json.load(f)
        manifest["common"]["last_version"] = 1
        with open(dump, "w") as f:
            json.dump(manifest, f)
        subprocess.run(
            [os.path.join(BIN, "ferrovane-confpack"), "build", dump, self.program],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        if self.trusted_ca:
            self.env["CURL_CA_BUNDLE"] = self.authorities[self.trusted_ca]["ca"]
        else:
            self.env.pop("CURL_CA_BUNDLE", None)
        self.env.pop("SSL_CERT_FILE", None)
        result = self.run_cli()
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        latest = self.publisher.requests("lastversion")
        if self.trusted_ca == "test" or self.scheme == "http":
            self.assertTrue(latest and latest[0]["signature_ok"], latest)
        return output

    def served_requests(self, name):
        with urllib.request.urlopen(self.server.url("/_stats"), timeout=5) as answer:
            return json.loads(answer.read()).get("/" + name, {}).get("requests", 0)

    def runs_of(self, log_name, expected):
        return samplegame.installer_runs(self.downloads, expected, log_name, grace=1)

    def logs(self):
        text = ""
        for path in glob.glob(os.path.join(self.program, "Logs", "*")):
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def assert_old_version_kept(self, output):
        self.assertEqual(
            samplegame.md5_of(os.path.join(self.downloads, "game-v1.pak")), self.tasks[0][2], output
        )
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "game-v2.pak")), output)
        self.assertFalse(os.path.exists(os.path.join(self.downloads, OTHER_INSTALLER)), output)
        self.assertEqual(
            self.served_requests(OTHER_INSTALLER), 0, "the other installer was never asked for"
        )
        self.assertEqual(self.served_requests("game-v2.pak"), 0)
        runs = self.runs_of(samplegame.INSTALLER_LOG, 1)
        self.assertEqual(len(runs), 1, output)
        self.assertTrue(runs[0].startswith("/source xiazaiqi /guid "), runs)
        self.assertEqual(self.runs_of(OTHER_INSTALLER_LOG, 0), [])
        self.assertIn("Last version response not authenticated", self.logs())


class LatestVersionOverPlainHttp(LatestVersion):
    def test_a_plain_http_reply_changes_nothing(self):
        self.assert_old_version_kept(self.run_latest())


class LatestVersionOverTrustedHttps(LatestVersion):
    scheme = "https"
    trusted_ca = "test"

    def test_a_verified_reply_replaces_the_list_and_its_installer_runs(self):
        output = self.run_latest()
        self.assertEqual(
            samplegame.md5_of(os.path.join(self.downloads, "game-v2.pak")), self.tasks[1][2], output
        )
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "game-v1.pak")), output)
        self.assertEqual(
            self.served_requests("game-v1.pak"), 0, "replaced before anything was fetched"
        )
        runs = self.runs_of(OTHER_INSTALLER_LOG, 1)
        self.assertEqual(len(runs), 1, output)
        self.assertTrue(runs[0].startswith("/source xiazaiqi /guid "), runs)
        self.assertEqual(self.runs_of(samplegame.INSTALLER_LOG, 0), [])
        self.assertNotIn("Last version response not authenticated", self.logs())


class LatestVersionOverUntrustedHttps(LatestVersion):
    """A certificate from an authority the program was not given, and the
    system's store alone: no reply at all, the old version stays."""

    scheme = "https"

    def test_another_authority_is_no_new_version(self):
        self.trusted_ca = "other"
        self.assert_old_version_kept(self.run_latest())
        self.assertEqual(
            self.publisher.requests("lastversion"), [], "no request got through the handshake"
        )

    def test_the_system_store_alone_is_no_new_version(self):
        self.assert_old_version_kept(self.run_latest())


class LatestVersionRedirectedToHttp(LatestVersion):
    """The verified server answers with a redirect to a plain HTTP server that
    would name the other installer: the client follows no redirect, so the
    plain server is never asked and the redirect's body is no list."""

    scheme = "https"
    trusted_ca = "test"

    def make_scenario(self):
        self.plain = standin.PublisherProcess(dict(SPEEDUP, lastversion=self.latest_reply()))
        self.addCleanup(self.plain.stop)
        return dict(
            SPEEDUP,
            lastversion={"fault": "redirect", "location": self.plain.url("/policy/lastversion")},
        )

    def test_a_redirect_to_plain_http_is_not_followed(self):
        output = self.run_latest()
        self.assertEqual(self.plain.requests("lastversion"), [])
        self.assertEqual(
            samplegame.md5_of(os.path.join(self.downloads, "game-v1.pak")), self.tasks[0][2], output
        )
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "game-v2.pak")), output)
        self.assertEqual(self.served_requests(OTHER_INSTALLER), 0)
        self.assertEqual(len(self.runs_of(samplegame.INSTALLER_LOG, 1)), 1, output)
        self.assertEqual(self.runs_of(OTHER_INSTALLER_LOG, 0), [])


class LatestInstallerOverPlainHttpWithoutMd5(LatestVersion):
    """A list that came over verified HTTPS names the new installer at a plain
    http address without an MD5: whatever arrives there is never started, and
    the player reads why (after the download and at `setup`)."""

    scheme = "https"
    trusted_ca = "test"

    def latest_reply(self):
        installer = self.serve_other_installer()
        new = [(installer[0], installer[1], "", 1), self.tasks[1]]  # a trailing ";" is no entry
        listing = lambda field: ";".join(field(task) for task in new)
        return {
            "retcode": 0,
            "object": {
                "size": listing(lambda t: str(t[1])),
                "md5": listing(lambda t: t[2]),
                "url": listing(lambda t: self.server.url(t[0])),
                "save_as": listing(lambda t: t[0]),
                "version_id": listing(lambda t: "2.0.0"),
            },
        }

    def test_an_installer_nothing_vouches_for_is_never_started(self):
        output = self.run_latest()
        self.assertEqual(
            samplegame.md5_of(os.path.join(self.downloads, "game-v2.pak")), self.tasks[1][2], output
        )
        why = (
            OTHER_INSTALLER
            + " was not started: it came over plain HTTP and the file list gives no MD5"
        )
        self.assertIn(why, output)
        self.assertEqual(self.runs_of(OTHER_INSTALLER_LOG, 0), [])
        self.assertEqual(self.runs_of(samplegame.INSTALLER_LOG, 0), [])
        on_demand = self.run_cli("setup")
        self.assertEqual(on_demand.returncode, 2, on_demand.stdout + on_demand.stderr)
        self.assertIn(why, on_demand.stderr)
        self.assertEqual(self.runs_of(OTHER_INSTALLER_LOG, 0), [])


class LatestInstallerOverHttpsWithoutMd5(LatestVersion):
    """The verified list names the new installer without an MD5, at an https
    address: fetched with the peer verified, it starts, and the digest of what
    arrived is kept; `setup` after a replacement of the same size refuses it."""

    scheme = "https"
    trusted_ca = "test"

    def latest_reply(self):
        certs = os.path.join(self.work, "certs")
        self.authorities = {name: testca.make_test_ca(certs, name) for name in ("test", "other")}
        self.tls_server = samplegame.FileServer(
            os.path.join(self.work, "served"), tls=self.authorities["test"]
        )
        self.addCleanup(self.tls_server.stop)
        installer = self.serve_other_installer()
        new = [(installer[0], installer[1], "", 1), self.tasks[1]]
        servers = {installer[0]: self.tls_server, self.tasks[1][0]: self.server}
        self.installer_url = self.tls_server.url(installer[0])
        listing = lambda field: ";".join(field(task) for task in new)
        return {
            "retcode": 0,
            "object": {
                "size": listing(lambda t: str(t[1])),
                "md5": listing(lambda t: t[2]),
                "url": listing(lambda t: servers[t[0]].url(t[0])),
                "save_as": listing(lambda t: t[0]),
                "version_id": listing(lambda t: "2.0.0"),
            },
        }

    def make_tls(self):
        return self.authorities["test"]

    def test_it_starts_by_the_digest_kept_when_it_arrived(self):
        output = self.run_latest()
        self.assertEqual(len(self.runs_of(OTHER_INSTALLER_LOG, 1)), 1, output)
        installer = os.path.join(self.downloads, OTHER_INSTALLER)
        with open(installer, "rb") as f:
            original = f.read()
        common = samplegame.dump(BIN, self.program)["reg.db"]["common"]
        self.assertEqual(
            common.get("installer_md5"), samplegame.md5_of(installer) + " " + self.installer_url
        )

        replaced = original.replace(b"sample installer", b"other installer!")
        self.assertEqual(len(replaced), len(original))
        with open(installer + ".new", "wb") as f:
            f.write(replaced)
        os.replace(installer + ".new", installer)
        refused = self.run_cli("setup")
        self.assertEqual(refused.returncode, 2, refused.stdout + refused.stderr)
        self.assertIn(
            OTHER_INSTALLER + " was not started: its content does not match its digest",
            refused.stderr,
        )
        self.assertEqual(len(self.runs_of(OTHER_INSTALLER_LOG, 0)), 1)

        with open(installer + ".new", "wb") as f:
            f.write(original)
        os.replace(installer + ".new", installer)
        again = self.run_cli("setup")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(len(self.runs_of(OTHER_INSTALLER_LOG, 2)), 2)


class SilentServer(NetworkTest):
    files = [("game.pak1", 128 * 1024)]
    scenario = {"ip": {"fault": "silent"}, "bulletin": {"fault": "silent"}}

    def test_a_server_that_never_answers_holds_neither_the_download_nor_the_exit(self):
        result = self.run_cli(timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assert_files_correct()
        self.assertLess(result.seconds, 8, result.stdout)


if __name__ == "__main__":
    unittest.main()
