"""Sign-in services of the publisher stand-in: the login endpoint and the
account-flag server, both on 127.0.0.1 only.

Scenario (the object under "sso"):

  "accounts": [{"account": "alice", "uin": "10001", "password": "secret",
                "nick": "Alice", "flags": "<hex of the flag bytes>"}]
  "failures": {"<account value>": <result code>}   answer this code to every login
  "login_reply": "<text>"      answer this body to every login (a broken server)
  "login_status": <code>       answer this HTTP status to every login
  "login_delay_ms": <ms>       wait this long before answering a login (a slow server)
  "flag_mode": "normal" | "close" | "garbage" | "huge_length" | "silent" | "split"

Login endpoint: POST /sso/login, form fields service, platform, version, lcid,
account and password, or token (quick=1 for a login with another program's
session). The answer is text lines "result=N", then on success "uin=",
"nick=" and "token=". Result codes: 0 signed in, 1 wrong password, 2 unknown
account, 5 account refused for now, 6 the token is not (or no longer) valid.
GET /sso/_stats answers JSON {"logins": [{"account", "kind", "result"}],
"flag_queries": [account numbers], "proxied": requests that came through an
HTTP proxy} (no password, ever). The endpoint also serves as an HTTP proxy to
itself: a request naming the whole URL is answered as if it came direct.

Account-flag server: one frame in, one frame out (u32 big-endian total length,
then AES-128-CBC cipher text of the packed message with the "kvx2m" padding
group). It checks the request (command 261, body of 12 bytes, application id
0x0600D2EE) and answers command 262 with the flag bytes of the account whose
"uin" matches, none for another. The cipher runs through the openssl command.
"""

import json
import secrets
import socket
import struct
import subprocess
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KEY = b"pqr781##@@!!$#0bcdeghimnoprstu492kl"[:16]
IV = bytes(
    [0x5A, 0x76, 0x6E, 0x75, 0x6D, 0x2D, 0x63, 0x64, 0x63, 0x2D, 0x69, 0x76, 0x30, 0x30, 0x31, 0x36]
)
MAGIC = 0x8283
APP_ID = 0x0600D2EE
MAX_FRAME = 1024


def _openssl(data, decrypt):
    command = ["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", KEY.hex(), "-iv", IV.hex()]
    if decrypt:
        command.append("-d")
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def encrypt(plain):
    rest = len(plain) % 16
    group = 16 if rest <= 10 else 32
    tail = plain[len(plain) - rest :] + bytes(group - rest - 6) + b"kvx2m" + bytes([group - rest])
    return _openssl(plain[: len(plain) - rest] + tail, decrypt=False)


def decrypt(cipher):
    if not cipher or len(cipher) % 16:
        return None
    plain = _openssl(cipher, decrypt=True)
    added = plain[-1]
    if plain[-6:-1] != b"kvx2m" or added < 6 or added > 32 or added > len(plain):
        return None
    return plain[: len(plain) - added]


def pack_reply(flags):
    body = struct.pack(">III", 0, 0, len(flags)) + flags
    return struct.pack(">HHHH", 3, MAGIC, len(body), 262) + body


def frame(message):
    cipher = encrypt(message)
    return struct.pack(">I", 4 + len(cipher)) + cipher


class Service:
    def __init__(self, scenario, host):
        self.scenario = scenario or {}
        self.host = host
        self.lock = threading.Lock()
        self.tokens = {}  # token -> account entry
        self.logins = []
        self.flag_queries = []
        self.proxied = 0
        self.http = None
        self.flags = None
        self.threads = []
        self.stopping = threading.Event()

    # ---------------------------------------------------------------- login
    def _account(self, value):
        for entry in self.scenario.get("accounts", []):
            if value in (entry.get("account"), entry.get("uin")):
                return entry
        return None

    def login(self, form):
        value = form.get("account", "")
        token = form.get("token")
        kind = (
            "password" if "password" in form else ("quick" if form.get("quick") == "1" else "saved")
        )
        entry = self._account(value)
        result = 0
        if value in self.scenario.get("failures", {}):
            result = int(self.scenario["failures"][value])
        elif entry is None:
            result = 2
        elif kind == "password":
            result = 0 if form.get("password") == entry.get("password") else 1
        else:
            with self.lock:
                known = self.tokens.get(token)
            result = 0 if known is not None and known is entry else 6
        with self.lock:
            self.logins.append({"account": value, "kind": kind, "result": result})
        if result != 0:
            return "result=%d\n" % result
        new_token = secrets.token_hex(16)
        with self.lock:
            self.tokens[new_token] = entry
        return "result=0\nuin=%s\nnick=%s\ntoken=%s\n" % (
            entry["uin"],
            entry.get("nick", entry["uin"]),
            new_token,
        )

    def stats(self):
        with self.lock:
            return {
                "logins": list(self.logins),
                "flag_queries": list(self.flag_queries),
                "proxied": self.proxied,
            }

    # ---------------------------------------------------------------- flags
    def flags_for(self, number):
        for entry in self.scenario.get("accounts", []):
            if str(entry.get("uin")) == str(number):
                return bytes.fromhex(entry.get("flags", ""))[:64]
        return b""

    def _read_request(self, conn):
        data = b""
        while len(data) < 4 or len(data) < struct.unpack(">I", data[:4])[0]:
            chunk = conn.recv(2048)
            if not chunk:
                return None
            data += chunk
            if len(data) >= 4 and struct.unpack(">I", data[:4])[0] > MAX_FRAME:
                return None
        total = struct.unpack(">I", data[:4])[0]
        plain = decrypt(data[4:total])
        if plain is None or len(plain) != 20:
            return None
        version, magic, length, command = struct.unpack(">HHHH", plain[:8])
        if magic != MAGIC or length != 12 or command != 261 or not 1 <= version <= 3:
            return None
        _time, number, app_id = struct.unpack(">III", plain[8:])
        return number if app_id == APP_ID else None

    def serve_flags(self, conn):
        with conn:
            conn.settimeout(10)
            try:
                number = self._read_request(conn)
                if number is None:
                    return
                with self.lock:
                    self.flag_queries.append(number)
                mode = self.scenario.get("flag_mode", "normal")
                reply = frame(pack_reply(self.flags_for(number)))
                if mode == "close":
                    return
                if mode == "garbage":
                    conn.sendall(struct.pack(">I", 36) + secrets.token_bytes(32))
                elif mode == "huge_length":
                    conn.sendall(struct.pack(">I", 2000) + bytes(64))
                elif mode == "silent":
                    self.stopping.wait(8)
                elif mode == "split":
                    for i in range(0, len(reply), 5):
                        conn.sendall(reply[i : i + 5])
                        self.stopping.wait(0.02)
                else:
                    conn.sendall(reply)
            except (OSError, subprocess.CalledProcessError, struct.error):
                return

    def _accept_loop(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.flags.accept()
            except OSError:
                return
            thread = threading.Thread(target=self.serve_flags, args=(conn,), daemon=True)
            thread.start()

    # ---------------------------------------------------------------- lifecycle
    def start(self):
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):  # requests carry passwords: never logged
                pass

            def _answer(self, status, body, kind="text/plain"):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _path(self):
                # A request through an HTTP proxy names the whole URL.
                path = urllib.parse.urlsplit(self.path).path or self.path
                if path != self.path:
                    with service.lock:
                        service.proxied += 1
                return path

            def do_GET(self):
                if self._path() == "/sso/_stats":
                    return self._answer(200, json.dumps(service.stats()), "application/json")
                self._answer(404, "not found\n")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                if self._path() != "/sso/login" or length > 65536:
                    return self._answer(404, "not found\n")
                form = dict(
                    urllib.parse.parse_qsl(self.rfile.read(length).decode("utf-8", "replace"))
                )
                time.sleep(float(service.scenario.get("login_delay_ms", 0)) / 1000)
                if "login_status" in service.scenario:
                    return self._answer(int(service.scenario["login_status"]), "error\n")
                if "login_reply" in service.scenario:
                    return self._answer(200, service.scenario["login_reply"])
                self._answer(200, service.login(form))

        self.http = ThreadingHTTPServer((self.host, 0), Handler)
        self.http.daemon_threads = True
        self.flags = socket.create_server((self.host, 0))
        self.threads = [
            threading.Thread(target=self.http.serve_forever, daemon=True),
            threading.Thread(target=self._accept_loop, daemon=True),
        ]
        for thread in self.threads:
            thread.start()
        return {"sso_http": self.http.server_address[1], "sso_flags": self.flags.getsockname()[1]}

    def stop(self):
        self.stopping.set()
        if self.http:
            self.http.shutdown()
            self.http.server_close()
        if self.flags:
            try:
                self.flags.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.flags.close()
        for thread in self.threads:
            thread.join(timeout=5)
