"""The settings window as a player meets it: the real ferrovane under Xvfb,
clicks and keys as real X events at the place the program shows its
controls, the saved record read back from reg.db, the engine's downloads
against the local file server, and a recording HTTP proxy of the tests' own
on 127.0.0.1.

Run by ctest with FERROVANE_BIN pointing at the build's bin folder and
FERROVANE_ARTIFACTS at the folder that keeps screenshots of failures.
"""

import base64
import glob
import http.client
import http.server
import os
import re
import signal
import socket
import stat
import subprocess
import threading
import time
import unittest
import urllib.parse
import zipfile

import desktop_harness as h
from test_desktop import ARTIFACTS, DesktopTest

UNLIMITED = "无限制"
BACKGROUND_MODE = "后台模式：为其他网络应用让出带宽"
PROXY_ENVIRONMENT = (
    "http_proxy",
    "https_proxy",
    "all_proxy",
    "no_proxy",
    "HTTP_PROXY",
    "HTTPS_PROXY",
    "ALL_PROXY",
    "NO_PROXY",
)
HOP_BY_HOP = {
    "connection",
    "keep-alive",
    "proxy-authenticate",
    "proxy-authorization",
    "proxy-connection",
    "te",
    "trailers",
    "transfer-encoding",
    "upgrade",
}


class RecordingProxy(h.LoopbackHttpServer):
    """An HTTP proxy on 127.0.0.1 that asks for Basic credentials, records
    each request it carries (method, address, credentials) and relays it to
    the origin."""

    def __init__(self, user, password):
        self.expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        self.requests = []
        self.refused = 0
        self.offered = []  # every Proxy-Authorization header that came
        self.lock = threading.Lock()
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                proxy.relay(self)

            do_HEAD = do_GET

        super().__init__(Handler)

    def carried(self):
        with self.lock:
            return list(self.requests)

    def relay(self, handler):
        if handler.headers.get("Proxy-Authorization") is not None:
            with self.lock:
                self.offered.append(handler.headers.get("Proxy-Authorization"))
        if handler.headers.get("Proxy-Authorization") != self.expected:
            with self.lock:
                self.refused += 1
            handler.send_response(407)
            handler.send_header("Proxy-Authenticate", 'Basic realm="tests"')
            handler.send_header("Content-Length", "0")
            handler.end_headers()
            return
        target = urllib.parse.urlsplit(handler.path)
        with self.lock:
            self.requests.append((handler.command, handler.path))
        headers = {k: v for k, v in handler.headers.items() if k.lower() not in HOP_BY_HOP}
        origin = http.client.HTTPConnection(target.hostname, target.port, timeout=30)
        try:
            path = target.path + ("?" + target.query if target.query else "")
            origin.request(handler.command, path, headers=headers)
            answer = origin.getresponse()
            handler.send_response(answer.status, answer.reason)
            length = answer.getheader("Content-Length")
            for name, value in answer.getheaders():
                if name.lower() not in HOP_BY_HOP:
                    handler.send_header(name, value)
            if length is None:
                handler.close_connection = True
                handler.send_header("Connection", "close")
            handler.end_headers()
            while handler.command != "HEAD":
                chunk = answer.read(64 * 1024)
                if not chunk:
                    break
                handler.wfile.write(chunk)
        except OSError:
            handler.close_connection = True
        finally:
            origin.close()


class RecordingSocksProxy:
    """A SOCKS5 proxy on 127.0.0.1 that takes only the user/password method,
    records each connection it opens (the address as the client named it:
    a host name stays a name) and relays the bytes both ways."""

    def __init__(self, user, password):
        self.credentials = (user.encode(), password.encode())
        self.targets = []
        self.refused = 0
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def stop(self):
        self.listener.close()
        self.thread.join(timeout=5)

    def carried(self):
        with self.lock:
            return list(self.targets)

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    @staticmethod
    def _read(conn, size):
        data = b""
        while len(data) < size:
            chunk = conn.recv(size - len(data))
            if not chunk:
                raise ConnectionError("the client left")
            data += chunk
        return data

    def _serve(self, client):
        with client:
            try:
                version, count = self._read(client, 2)
                methods = self._read(client, count)
                if version != 5 or 2 not in methods:
                    client.sendall(b"\x05\xff")
                    return
                client.sendall(b"\x05\x02")
                _, user_length = self._read(client, 2)
                user = self._read(client, user_length)
                (password_length,) = self._read(client, 1)
                password = self._read(client, password_length)
                if (user, password) != self.credentials:
                    with self.lock:
                        self.refused += 1
                    client.sendall(b"\x01\x01")
                    return
                client.sendall(b"\x01\x00")
                _, command, _, kind = self._read(client, 4)
                if kind == 1:
                    host = socket.inet_ntoa(self._read(client, 4))
                elif kind == 3:
                    host = self._read(client, self._read(client, 1)[0]).decode()
                else:
                    client.sendall(b"\x05\x08\x00\x01" + bytes(6))
                    return
                port = int.from_bytes(self._read(client, 2), "big")
                if command != 1:
                    client.sendall(b"\x05\x07\x00\x01" + bytes(6))
                    return
                with self.lock:
                    self.targets.append((host, port))
                origin = socket.create_connection((host, port), timeout=30)
            except (OSError, ValueError):
                return
            with origin:
                client.sendall(b"\x05\x00\x00\x01" + bytes(6))
                pump = threading.Thread(target=self._pump, args=(origin, client), daemon=True)
                pump.start()
                self._pump(client, origin)
                pump.join(timeout=30)

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                chunk = source.recv(64 * 1024)
                if not chunk:
                    break
                sink.sendall(chunk)
        except OSError:
            pass
        finally:
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass


def closed_port():
    """A loopback port nothing listens on (bound, then released)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SettingsTest(DesktopTest):
    with_tray = False
    files = [("game.pak1", 2 * h.MiB)]

    def setUp(self):
        super().setUp()
        for name in PROXY_ENVIRONMENT:
            self.player.env.pop(name, None)
        # Log lines reach the file at once (glog holds INFO lines up to 30 s).
        self.player.env["GLOG_logbufsecs"] = "0"
        logs = os.path.join(self.player.program, "Logs")
        os.makedirs(logs, exist_ok=True)
        with open(os.path.join(logs, "LogConfig.cfg"), "w") as f:
            f.write("any\n")

    # Steps ------------------------------------------------------------------------

    def start(self, *extra):
        """As the desktop suites start, with more patience for a machine busy
        with other windows (each probe gives up after 10 s on its own)."""
        process = self.player.start(*extra)
        deadline = time.monotonic() + 60
        while True:
            try:
                state = self.player.state(process)
                if state.get("window", {}).get("visible") and state["controls"]["setting"]["rect"]:
                    return process, state
            except TimeoutError:
                if time.monotonic() > deadline:
                    raise
            if time.monotonic() > deadline:
                self.fail("the main window did not show")
            time.sleep(0.2)

    def open_settings(self, process):
        self.click(process, "setting")
        return self.wait(
            process,
            lambda s: s["settings"].get("visible") and s["settings"]["controls"]["confirm"]["rect"],
            "the settings window",
            15,
        )

    def settings_controls(self, process):
        return self.player.state(process)["settings"]["controls"]

    def press(self, process, name):
        control = self.settings_controls(process)[name]
        self.assertTrue(
            control["visible"] and control["enabled"] and control["rect"],
            "%s cannot be clicked: %s" % (name, control),
        )
        h.click_rect(self.x.display, control["rect"])

    def wait_control(self, process, name, condition, what):
        last = {}

        def check():
            last["state"] = self.player.state(process)
            return condition(last["state"]["settings"]["controls"][name])

        try:
            h.wait_for(check, 10, 0.1, what)
        except TimeoutError:
            self.fail(
                "timed out waiting for %s; %s is %s"
                % (
                    what,
                    name,
                    last.get("state", {}).get("settings", {}).get("controls", {}).get(name),
                )
            )
        return last["state"]

    def wait_text(self, process, name, text):
        return self.wait_control(
            process, name, lambda c: c["text"] == text, "%s to show %r" % (name, text)
        )

    def type_into(self, process, name, text, home_first=None):
        """Focuses the edit, selects what it holds and types over it; with
        home_first, types `text`, goes to the start and types that there."""
        self.press(process, name)
        h.press_keys(self.x.display, "ctrl+a")
        h.type_text(self.x.display, text)
        if home_first:
            h.press_keys(self.x.display, "Home")
            h.type_text(self.x.display, home_first)

    def choose_proxy(self, process, index):
        """Opens the combo's list with a click and picks item `index` with
        the arrow keys and Return (only the picked item is selected)."""
        selected = self.settings_controls(process)["proxytype"]["selected"]
        if selected == index:
            return
        self.press(process, "proxytype")
        self.wait_control(process, "proxytype", lambda c: c["popup"], "the list of proxy kinds")
        time.sleep(0.2)
        key = "Down" if index > selected else "Up"
        h.press_keys(self.x.display, *([key] * abs(index - selected)), "Return")
        self.wait_control(
            process, "proxytype", lambda c: c["selected"] == index, "the proxy kind %d" % index
        )

    def save(self, process):
        self.press(process, "confirm")
        self.wait(
            process, lambda s: s["settings"]["windows"] == 0, "the settings window to close", 10
        )

    def stored_setting(self):
        return h.reg_db(self.player)["setting"]

    def log_text(self):
        text = ""
        for path in glob.glob(os.path.join(self.player.program, "Logs", "*.INFO*")):
            if os.path.islink(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def wait_log(self, pattern, what, timeout=45):
        """glog flushes INFO lines within 30 s."""
        try:
            return h.wait_for(lambda: re.search(pattern, self.log_text()), timeout, 0.2, what)
        except TimeoutError:
            self.fail("timed out waiting for %s in the log:\n%s" % (what, self.log_text()[-3000:]))

    def set_http_proxy(self, process, port, user="", password="", domain="", kind=2):
        """kind 2: HTTP; 4: HTTP answered with Basic (the password readable
        on the way: only for a proxy the player chose so)."""
        self.choose_proxy(process, kind)
        self.type_into(process, "address", "127.0.0.1")
        self.type_into(process, "port", str(port))
        if user:
            self.type_into(process, "user", user)
            self.type_into(process, "pwd", password)
            self.type_into(process, "domain", domain)
        self.wait_text(process, "port", str(port))


class SpeedLimits(SettingsTest):
    files = [("game.pak1", 4 * h.MiB)]

    def test_switching_stepping_typing_and_saving_what_the_limits_show(self):
        process, _ = self.start()
        controls = self.open_settings(process)["settings"]["controls"]
        for side in ("downspeed", "upspeed"):
            self.assertEqual(controls[side]["text"], UNLIMITED)
            self.assertFalse(controls[side]["enabled"])
            self.assertFalse(controls["add" + side]["enabled"])

        # A limit switched on over a stored 0 starts at 200.
        self.press(process, "downspeedlimit")
        state = self.wait_text(process, "downspeed", "200")
        self.assertTrue(state["settings"]["controls"]["downspeed"]["enabled"])
        self.assertTrue(state["settings"]["controls"]["subdownspeed"]["enabled"])
        self.press(process, "adddownspeed")
        self.wait_text(process, "downspeed", "201")

        # Emptied with Backspace and typed again: nothing is put under the
        # caret while typing (it once forced "1" there: "300" became "3001").
        self.press(process, "downspeed")
        h.press_keys(self.x.display, "ctrl+a", "BackSpace")
        self.wait_text(process, "downspeed", "")
        h.type_text(self.x.display, "300")
        self.wait_text(process, "downspeed", "300")

        # Below 1 is 1: subtracting from 1, typing 0, a negative number,
        # letters; a typed value is corrected when the edit loses the focus.
        self.type_into(process, "downspeed", "1")
        self.wait_text(process, "downspeed", "1")
        self.press(process, "subdownspeed")
        self.wait_text(process, "downspeed", "1")
        for typed, home in (("0", None), ("5", "-"), ("x", None)):
            self.type_into(process, "downspeed", typed, home)
            h.press_keys(self.x.display, "Tab")
            self.wait_text(process, "downspeed", "1")
        self.press(process, "adddownspeed")
        self.wait_text(process, "downspeed", "2")
        # Beyond the int range is held at its top; + stays there.
        self.type_into(process, "downspeed", "99999999999")
        self.wait_text(process, "downspeed", "99999999999")
        h.press_keys(self.x.display, "Tab")
        self.wait_text(process, "downspeed", "2147483647")
        self.press(process, "adddownspeed")
        self.wait_text(process, "downspeed", "2147483647")
        self.type_into(process, "downspeed", "64")
        self.wait_text(process, "downspeed", "64")

        # The upload limit on, stepped, then off: whatever it held, it saves 0.
        self.press(process, "upspeedlimit")
        self.wait_text(process, "upspeed", "200")
        self.press(process, "addupspeed")
        self.wait_text(process, "upspeed", "201")
        self.press(process, "upspeedlimit")
        state = self.wait_text(process, "upspeed", UNLIMITED)
        self.assertFalse(state["settings"]["controls"]["addupspeed"]["enabled"])
        self.save(process)

        stored = self.stored_setting()
        self.assertEqual((stored["download_limit"], stored["download_speed"]), ("1", "64"))
        self.assertEqual((stored["upload_limit"], stored["upload_speed"]), ("0", "0"))
        self.assertEqual(stored["proxy_type"], "0")

        # The next window shows what was saved; cancel drops what changed.
        controls = self.open_settings(process)["settings"]["controls"]
        self.assertTrue(controls["downspeedlimit"]["selected"])
        self.assertEqual(controls["downspeed"]["text"], "64")
        self.press(process, "subdownspeed")
        self.wait_text(process, "downspeed", "63")
        self.press(process, "cancel")
        self.wait(process, lambda s: s["settings"]["windows"] == 0, "the window to close", 10)
        self.assertEqual(self.stored_setting()["download_speed"], "64")

        # The saved limit reaches the engine when the download starts.
        self.click(process, "download")
        self.wait_log(r"set user-defined speed limit 64\)", "the report module's user limit")
        self.wait_log(r"OnDownloadSetSpeed\] 64\b", "the limit handed to the engine")
        # At 64 KB/s the 4 MiB file holds the download for a minute; without
        # the limit the loopback server would deliver it in a few seconds.
        time.sleep(5)
        state = self.player.state(process)
        self.assertFalse(state["complete"])
        self.assertLess(state["controls"]["pgress"]["value2"], 500, "per mille of the bytes")
        self.assertFalse(os.path.exists(os.path.join(self.player.downloads, "game.pak1")))

    def test_background_mode_is_a_check_box_kept_in_the_setting(self):
        process, _ = self.start()
        box = self.open_settings(process)["settings"]["controls"]["backgroundmode"]
        self.assertEqual(box["text"], BACKGROUND_MODE)
        self.assertFalse(box["selected"], "off unless the player chose it")
        self.press(process, "backgroundmode")
        self.wait_control(process, "backgroundmode", lambda c: c["selected"], "the box checked")
        self.save(process)
        self.assertEqual(self.stored_setting()["background_mode"], "1")
        # The next window shows it; switched off and saved, it is off.
        box = self.open_settings(process)["settings"]["controls"]["backgroundmode"]
        self.assertTrue(box["selected"])
        self.press(process, "backgroundmode")
        self.wait_control(process, "backgroundmode", lambda c: not c["selected"], "unchecked")
        self.save(process)
        self.assertEqual(self.stored_setting()["background_mode"], "0")


class ProxyKinds(SettingsTest):
    def test_kinds_default_their_ports_and_none_empties_the_fields(self):
        process, _ = self.start()
        controls = self.open_settings(process)["settings"]["controls"]
        self.assertEqual(controls["proxytype"]["selected"], 0)
        for field in ("address", "port", "user", "pwd", "domain"):
            self.assertFalse(controls[field]["enabled"], field)
            # The password edit says how much it holds, never what.
            shown = controls[field]["length"] if field == "pwd" else len(controls[field]["text"])
            self.assertEqual(shown, 0, field)

        self.choose_proxy(process, 2)
        state = self.wait_text(process, "port", "80")
        os.makedirs(ARTIFACTS, exist_ok=True)
        time.sleep(0.3)  # the picture after the frame is drawn
        h.screenshot(
            self.x.display, os.path.join(ARTIFACTS, "settings.png"), state["settings"]["rect"]
        )
        self.assertTrue(
            all(
                state["settings"]["controls"][f]["enabled"]
                for f in ("address", "port", "user", "pwd", "domain")
            )
        )
        self.choose_proxy(process, 1)
        self.wait_text(process, "port", "80")  # the stored port is no longer 0

        self.choose_proxy(process, 0)
        self.wait_text(process, "port", "")
        self.choose_proxy(process, 1)
        self.wait_text(process, "port", "1080")
        self.type_into(process, "address", "proxy.example")
        # Letters and numbers beyond 16 bits in the port: 0 … 65535.
        self.type_into(process, "port", "99999")
        h.press_keys(self.x.display, "Tab")
        self.wait_text(process, "port", "65535")
        self.save(process)
        stored = self.stored_setting()
        self.assertEqual(
            (stored["proxy_type"], stored["proxy_ip"], stored["proxy_port"]),
            ("1", "proxy.example", "65535"),
        )

        # The system's settings: fields emptied and locked, stored values cleared.
        self.open_settings(process)
        self.wait_text(process, "address", "proxy.example")
        self.choose_proxy(process, 3)
        state = self.wait_text(process, "address", "")
        self.assertFalse(state["settings"]["controls"]["port"]["enabled"])
        self.save(process)
        stored = self.stored_setting()
        self.assertEqual(
            (stored["proxy_type"], stored["proxy_ip"], stored["proxy_port"]), ("5", "", "0")
        )


class OneWindow(SettingsTest):
    def window_ids(self, title):
        env = dict(os.environ, DISPLAY=self.x.display)
        out = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
            env=env,
            capture_output=True,
            text=True,
            timeout=10,
        ).stdout
        return [int(line) for line in out.split()]

    def stacking(self):
        """Top-level windows bottom to top (xwininfo lists the top first)."""
        env = dict(os.environ, DISPLAY=self.x.display)
        out = subprocess.run(
            ["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True, timeout=10
        ).stdout
        return [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+)", out, re.M)][::-1]

    def test_a_second_click_brings_the_one_window_forward(self):
        process, _ = self.start()
        self.open_settings(process)
        self.click(process, "setting")
        time.sleep(0.5)
        self.assertEqual(self.player.state(process)["settings"]["windows"], 1)

        (settings,) = self.window_ids("设置")
        main = self.window_ids("Ferrovane")[0]
        env = dict(os.environ, DISPLAY=self.x.display)
        subprocess.run(["xdotool", "windowraise", str(main)], env=env, check=True, timeout=10)
        h.wait_for(
            lambda: self.stacking().index(main) > self.stacking().index(settings),
            5,
            what="the main window over the settings window",
        )
        self.click(process, "setting")
        h.wait_for(
            lambda: self.stacking().index(settings) > self.stacking().index(main),
            10,
            what="the settings window brought forward",
        )
        self.assertEqual(self.player.state(process)["settings"]["windows"], 1)
        # Closing by its own button leaves nothing behind; the next click opens anew.
        self.press(process, "close")
        self.wait(process, lambda s: s["settings"]["windows"] == 0, "the window to close", 10)
        self.open_settings(process)


class ProxyCarriesDownloads(SettingsTest):
    def test_a_saved_http_proxy_carries_the_next_download_with_its_credentials(self):
        proxy = RecordingProxy("CORP\\alice", "s3cret")
        self.addCleanup(proxy.stop)
        process, _ = self.start()
        self.open_settings(process)
        # The proxy takes Basic only: the player chooses the kind that sends it.
        self.set_http_proxy(process, proxy.port, "alice", "s3cret", "CORP", kind=4)
        self.save(process)
        self.assertEqual(self.stored_setting()["proxy_type"], "4")
        self.click(process, "download")
        self.wait(
            process, lambda s: s["complete"], "the download to complete through the proxy", 60
        )
        carried = proxy.carried()
        files = [url for _, url in carried]
        for name, _, md5, _ in self.player.tasks:
            self.assertTrue(any(url.endswith("/" + name) for url in files), "%s not carried" % name)
            self.assertEqual(h.samplegame.md5_of(os.path.join(self.player.downloads, name)), md5)
        # Chosen as Basic: the credentials go with every request, unasked.
        self.assertEqual(proxy.refused, 0)
        with proxy.lock:
            self.assertEqual(set(proxy.offered), {proxy.expected})
        self.assertNotIn("s3cret", self.log_text(), "the proxy password is never logged")

    def test_a_plain_http_proxy_never_gets_the_password_as_basic(self):
        proxy = RecordingProxy("CORP\\alice", "s3cret")
        self.addCleanup(proxy.stop)
        process, _ = self.start()
        self.open_settings(process)
        self.set_http_proxy(process, proxy.port, "alice", "s3cret", "CORP")
        self.save(process)
        self.assertEqual(self.stored_setting()["proxy_type"], "3")
        self.click(process, "download")
        # The proxy asks for Basic alone: the engine has nothing to answer with.
        h.wait_for(lambda: proxy.refused >= 1, 30, what="the engine at the proxy")
        self.assertEqual(proxy.carried(), [])
        with proxy.lock:
            offered = list(proxy.offered)
        self.assertFalse([o for o in offered if o.startswith("Basic")], offered)
        self.assertNotIn("s3cret", self.log_text(), "the proxy password is never logged")

    def test_a_saved_socks5_proxy_carries_the_download_with_its_credentials(self):
        proxy = RecordingSocksProxy("alice", "s0cks")
        self.addCleanup(proxy.stop)
        process, _ = self.start()
        self.open_settings(process)
        self.choose_proxy(process, 1)
        self.type_into(process, "address", "127.0.0.1")
        self.type_into(process, "port", str(proxy.port))
        self.type_into(process, "user", "alice")
        self.type_into(process, "pwd", "s0cks")
        self.wait_text(process, "port", str(proxy.port))
        # The state probe tells the tests how long the password is, never
        # the password, in a file only this user can read.
        state = self.wait_control(
            process, "pwd", lambda c: c["length"] == len("s0cks"), "the typed proxy password"
        )
        self.assertIsNone(state["settings"]["controls"]["pwd"]["text"])
        with open(self.player.probe, encoding="utf-8") as f:
            self.assertNotIn("s0cks", f.read())
        self.assertEqual(stat.S_IMODE(os.stat(self.player.probe).st_mode), 0o600)
        # A link placed at the file's name is replaced, never written through.
        victim = os.path.join(self.work, "victim.txt")
        with open(victim, "w") as f:
            f.write("mine")
        os.unlink(self.player.probe)
        os.symlink(victim, self.player.probe)
        process.send_signal(signal.SIGUSR2)
        h.wait_for(lambda: not os.path.islink(self.player.probe), 5, what="the state written anew")
        with open(victim) as f:
            self.assertEqual(f.read(), "mine")
        self.save(process)
        stored = self.stored_setting()
        self.assertEqual((stored["proxy_type"], stored["proxy_port"]), ("1", str(proxy.port)))
        self.click(process, "download")
        self.wait(
            process,
            lambda s: s["complete"],
            "the download to complete through the SOCKS5 proxy",
            60,
        )
        self.assertIn(("127.0.0.1", self.player.server.port), proxy.carried())
        self.assertEqual(proxy.refused, 0)
        for name, _, md5, _ in self.player.tasks:
            self.assertEqual(
                h.samplegame.md5_of(os.path.join(self.player.downloads, name)), md5, name
            )
        self.assertNotIn("s0cks", self.log_text(), "the proxy password is never logged")

    def test_a_refusing_proxy_is_waited_for_and_loses_nothing(self):
        # A file of an earlier run lies complete in the download folder.
        earlier = os.path.join(self.player.downloads, "game.pak1")
        os.makedirs(self.player.downloads, exist_ok=True)
        with open(os.path.join(self.player.served, "game.pak1"), "rb") as src, open(
            earlier, "wb"
        ) as dst:
            dst.write(src.read())
        earlier_md5 = h.samplegame.md5_of(earlier)
        process, _ = self.start()
        self.open_settings(process)
        self.set_http_proxy(process, closed_port())
        self.save(process)
        # A file already there: the window offers to continue the download.
        state = self.wait(
            process,
            lambda s: h.visible(s, "continue_download") or h.visible(s, "download"),
            "a download button",
            15,
        )
        self.click(
            process,
            "continue_download" if h.visible(state, "continue_download") else "download",
            state,
        )
        # A proxy that refuses is a network that cannot be reached: the engine
        # waits for it (no retry spent, no failure), the window says so.
        self.wait_log(r"OnDownloadWaiting\] 1\b", "the engine waiting for the proxy", 45)
        state = self.player.state(process)
        self.assertFalse(state["complete"])
        self.assertEqual(h.samplegame.md5_of(earlier), earlier_md5)
        installer = h.samplegame.INSTALLER_NAME
        self.assertFalse(os.path.exists(os.path.join(self.player.downloads, installer)))
        tasks = {
            t["url"].rsplit("/", 1)[-1]: t
            for t in h.samplegame.dump(h.BIN, self.player.program)["reg.db"]["tasks"]
        }
        self.assertNotEqual(str(tasks[installer]["task_status"]), "0", "not booked complete")
        self.assertEqual(self.player.installer_runs(), [])

        # Without the proxy the same task goes through on its next attempt.
        self.open_settings(process)
        self.choose_proxy(process, 0)
        self.save(process)
        self.wait(
            process, lambda s: s["complete"], "the download to complete without the proxy", 60
        )
        self.assertEqual(h.samplegame.md5_of(earlier), earlier_md5)


if __name__ == "__main__":
    unittest.main()


class SkinWithoutTheWindow(SettingsTest):
    def test_a_skin_without_the_settings_window_opens_nothing(self):
        archive = os.path.join(self.player.program, "skin", "ZELRes_Tarsk.zip")
        with zipfile.ZipFile(archive) as old:
            entries = [
                (info, old.read(info))
                for info in old.infolist()
                if not info.filename.startswith("setting/")
            ]
        with zipfile.ZipFile(archive, "w") as new:
            for info, data in entries:
                new.writestr(info, data)
        process, _ = self.start()
        self.click(process, "setting")
        self.wait_log(r"no settings window", "the missing window in the log")
        state = self.player.state(process)
        self.assertEqual(state["settings"]["windows"], 0)
        self.assertTrue(state["window"]["visible"])
