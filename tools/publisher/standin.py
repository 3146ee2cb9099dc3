"""Starting and reading the publisher stand-in from Python (tests, demo, benchmarks).

    with PublisherProcess({"ip": {...}}) as publisher:
        common = policy_settings(publisher.ports["http"])
        ...
        publisher.requests("realtime"), publisher.qos_reports()

Over HTTPS, with a throwaway authority from testca.py:

    files = testca.make_test_ca(folder)
    with PublisherProcess(scenario, tls=files) as publisher:
        common = policy_settings(publisher.ports["http"], scheme="https")
        env["CURL_CA_BUNDLE"] = files["ca"]     # the program trusts it
"""

import atexit
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


# Stand-ins still running when the test process ends (a setUp that raised
# skips tearDown): stopped then, so none holds the test's output open.
_running = set()


@atexit.register
def _stop_leftovers():
    for publisher in list(_running):
        publisher.stop()


class PublisherProcess:
    def __init__(self, scenario, extra_arguments=(), tls=None):
        """tls: {"cert", "key", "ca"} (testca.make_test_ca) serves HTTPS."""
        self.tls = tls
        if tls:
            extra_arguments = (*extra_arguments, "--tls-cert", tls["cert"], "--tls-key", tls["key"])
        self.folder = tempfile.mkdtemp(prefix="ferrovane-publisher-")
        scenario_path = os.path.join(self.folder, "scenario.json")
        with open(scenario_path, "w") as f:
            json.dump(scenario, f)
        ready = os.path.join(self.folder, "ready.json")
        self.process = subprocess.Popen(
            [
                sys.executable,
                os.path.join(HERE, "publisher.py"),
                "--scenario",
                scenario_path,
                "--ready-file",
                ready,
                *extra_arguments,
            ],
            stdout=subprocess.DEVNULL,
        )
        _running.add(self)
        deadline = time.monotonic() + 10
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the publisher stand-in did not start")
            time.sleep(0.02)
        with open(ready) as f:
            self.ports = json.load(f)

    @property
    def scheme(self):
        return "https" if self.tls else "http"

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.ports["http"], path)

    def _get(self, path):
        context = ssl.create_default_context(cafile=self.tls["ca"]) if self.tls else None
        with urllib.request.urlopen(self.url(path), timeout=5, context=context) as answer:
            return json.loads(answer.read())

    def requests(self, endpoint=None):
        return [r for r in self._get("/_requests") if endpoint is None or r["endpoint"] == endpoint]

    def qos_reports(self):
        return self._get("/_qos")

    def stop(self):
        _running.discard(self)
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def policy_settings(port, bulletin=True, actions=True, scheme="http"):
    """conf.db's common entries that point every endpoint at the stand-in."""
    base = "%s://127.0.0.1:%d" % (scheme, port)
    settings = {
        "ip_policy": 1,
        "ip_policy_url": base + "/policy/ip",
        "ip_policy_port": port,
        "uin_policy": 1,
        "uin_policy_url": base + "/policy/uin",
        "uin_policy_port": port,
        "viva_policy_open_url": base + "/policy/viva/open",
        "viva_policy_close_url": base + "/policy/viva/close",
        "viva_policy_port": port,
        "realtime_report": 1,
        "realtime_report_policy_url": base + "/policy/realtime",
        "realtime_report_policy_port": port,
        "lastversion_policy_url": base + "/policy/lastversion",
        "lastversion_policy_port": port,
        "action_report": 1 if actions else 0,
        "action_report_url": base + "/report/actions",
        "action_report_port": port,
        "update_bulletin": 1 if bulletin else 0,
        "update_bulletin_url": base + "/bulletin",
        "update_bulletin_port": port,
    }
    return settings


def qos_environment(env, publisher):
    """Points the QoS client of a test build (ferrovane-cli-standin,
    ferrovane-probed) at the stand-in's collector (numeric host: the client
    first asks it for its connection servers). The shipped programs ignore
    these variables: their QoS service is set when they are packaged."""
    env = dict(env)
    env["FERROVANE_TEST_QOS_HOST"] = "127.0.0.1"
    env["FERROVANE_TEST_QOS_PORT"] = str(publisher.ports["qos_udp"])
    return env
