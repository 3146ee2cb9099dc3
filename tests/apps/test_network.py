"""ferrovane-cli with the publisher stand-in: the granted speed, the realtime
report, the QoS datagram, the bulletin and the player's own limit, and
replies that are bad in every way.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder.
"""

import base64
import hashlib
import hmac
import json
import os
import shutil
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

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ferrovane-net-")
        self.program = os.path.join(self.work, "program")
        self.downloads = os.path.join(self.work, "downloads")
        self.tasks = samplegame.make_files(os.path.join(self.work, "served"), self.files)
        self.server = samplegame.FileServer(os.path.join(self.work, "served"))
        self.publisher = standin.PublisherProcess(self.make_scenario())
        manifest = samplegame.manifest(self.server, self.manifest_tasks())
        manifest["common"].update(standin.policy_settings(self.publisher.ports["http"]))
        samplegame.make_program_folder(self.program, BIN, manifest)
        env = samplegame.isolated_environment(os.path.join(self.work, "runtime"))
        env["FERROVANE_TEST_REPORT_PERIOD_MS"] = "300"
        self.env = standin.qos_environment(env, self.publisher)

    def make_scenario(self):
        return self.scenario

    def manifest_tasks(self):
        return self.tasks

    def tearDown(self):
        self.publisher.stop()
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def run_cli(self, *extra, timeout=120):
        command = [os.path.join(self.program, "ferrovane-cli"), "--dir", self.downloads, *extra]
        started = time.monotonic()
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout,
                                stdin=subprocess.DEVNULL)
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
        self.assertTrue(all(r["signature_ok"] for r in requests), [r for r in requests if not r["signature_ok"]])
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
        self.assertIn(item["strings"][6], ("game.pak1;readme.txt;", "game.pak1;readme.txt;install.sh;"))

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
        self.assertIn(str(setting.get("download_limit")), ("0", "false", "False"),
                      "%s\n%s%s" % (setting, cleared.stdout, cleared.stderr))


class AccountPolicy(NetworkTest):
    """A player signed in through the stand-in's sign-in services: the next
    run asks for the account's policy with the account, signed."""

    scenario = dict(SPEEDUP, uin={"retcode": 0, "object": {"speedup": True, "speedtype": 1, "speed": GRANTED}},
                    sso={"accounts": [{"account": "alice", "uin": "10001", "password": "s3cret", "nick": "Alice"}]})

    def test_a_signed_in_run_requests_the_account_policy_with_the_account(self):
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.work, "config")
        self.env["XDG_DATA_HOME"] = os.path.join(self.work, "data")
        os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "ferrovane"))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "ferrovane", "sso.conf"), "w") as f:
            f.write("LoginUrl=http://127.0.0.1:%d/sso/login\nFlagServerHost=127.0.0.1\nFlagServerPort=%d\n"
                    % (self.publisher.ports["sso_http"], self.publisher.ports["sso_flags"]))
        shutil.copy2(os.path.join(BIN, "libVantorSSO.so"), os.path.join(self.program, "libVantorSSO.so"))
        login = subprocess.run([os.path.join(self.program, "ferrovane-cli"), "login", "alice", "--remember",
                                "--auto"], env=self.env, input="s3cret\n", capture_output=True, text=True,
                               timeout=60)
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
        request = urllib.request.Request(publisher.url(path), data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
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
            f.write("class Service:\n"
                    "    def __init__(self, scenario, host):\n"
                    "        self.scenario, self.host = scenario, host\n"
                    "    def start(self):\n"
                    "        return {'probe': self.scenario['port'], 'probe_host': self.host}\n"
                    "    def stop(self):\n"
                    "        open(%r, 'w').close()\n" % stopped)
        www = os.path.join(work, "www", "client")
        os.makedirs(www)
        with open(os.path.join(www, "client_down.shtml"), "w") as f:
            f.write("<p>news</p>")
        publisher = standin.PublisherProcess({"probe": {"port": 4242}, "ip": SPEEDUP["ip"]},
                                             ("--services", services, "--www", os.path.join(work, "www")))
        try:
            self.assertEqual(publisher.ports["probe"], 4242)
            self.assertEqual(publisher.ports["probe_host"], "127.0.0.1")
            host = "127.0.0.1:%d" % publisher.ports["http"]
            body = {"bizid": 7, "guid": "g" * 32, "seckey": "5678kmqa9tw",
                    "user_id": "Qw7ErTy8UiOpAsDf9GhJkLzXcVbNm3Pq"}
            text = "POST%s/policy/ip?bizid=7&guid=%s&seckey=5678kmqa9tw&user_id=%s" % (
                host, body["guid"], body["user_id"])
            body["signature"] = base64.b64encode(hmac.new(b"Lm4NbVcX2ZaSdFgH6JkLqWeRtY8UiOp1", text.encode(),
                                                          hashlib.sha1).digest()).decode()
            self.assertEqual(self.post(publisher, "/policy/ip", body), (200, SPEEDUP["ip"]))
            self.assertEqual(self.post(publisher, "/policy/ip", dict(body, bizid=8)), (403, {"retcode": 403}))
            self.assertEqual([r["signature_ok"] for r in publisher.requests("ip")], [True, False])
            with urllib.request.urlopen(publisher.url("/client/client_down.shtml"), timeout=5) as page:
                self.assertEqual(page.headers["Content-Type"], "text/html")
                self.assertEqual(page.read(), b"<p>news</p>")
            with self.assertRaises(urllib.error.HTTPError):
                urllib.request.urlopen(publisher.url("/../../etc/passwd"), timeout=5)
        finally:
            publisher.stop()
        self.assertTrue(os.path.exists(stopped), "the service was stopped")


class LatestVersion(NetworkTest):
    """The server's latest version lists other files: with nobody to ask, the
    program takes the new version and downloads its files."""
    files = [("game-v1.pak", 64 * 1024), ("game-v2.pak", 96 * 1024)]

    def manifest_tasks(self):
        return [self.tasks[0], self.tasks[2]]

    def make_scenario(self):
        new = [self.tasks[1], self.tasks[2]]
        listing = lambda field: ";".join(field(task) for task in new)
        return dict(SPEEDUP, lastversion={"retcode": 0, "object": {
            "size": listing(lambda t: str(t[1])), "md5": listing(lambda t: t[2]),
            "url": listing(lambda t: self.server.url(t[0]) + (".exe" if t[3] else "")),
            "save_as": listing(lambda t: t[0]), "version_id": listing(lambda t: "2.0.0")}})

    def setUp(self):
        super().setUp()
        # The installer is served under an .exe name too, as the list names it.
        served = os.path.join(self.work, "served")
        shutil.copy(os.path.join(served, samplegame.INSTALLER_NAME),
                    os.path.join(served, samplegame.INSTALLER_NAME + ".exe"))
        dump = os.path.join(self.program, "manifest.json")
        with open(dump) as f:
            manifest = json.load(f)
        manifest["common"]["last_version"] = 1
        with open(dump, "w") as f:
            json.dump(manifest, f)
        subprocess.run([os.path.join(BIN, "ferrovane-confpack"), "build", dump, self.program], check=True,
                       stdout=subprocess.DEVNULL)

    def test_a_newer_version_on_the_server_is_downloaded_instead(self):
        result = self.run_cli()
        output = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, output)
        self.assertEqual(samplegame.md5_of(os.path.join(self.downloads, "game-v2.pak")), self.tasks[1][2])
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "game-v1.pak")), output)
        latest = self.publisher.requests("lastversion")
        self.assertEqual(len(latest), 1)
        self.assertTrue(latest[0]["signature_ok"])
        self.assertEqual(latest[0]["body"]["pkg_type"], "full")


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
