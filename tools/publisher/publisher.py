#!/usr/bin/env python3
"""Local stand-in of the publisher's servers, for tests, benchmarks and the demo.

Listens on 127.0.0.1 only:

* HTTP: the policy and report endpoints (POST, JSON), each checking the
  signature it receives by recomputing it here, and answering from the
  scenario file; any other GET serves static files from tools/publisher/www/.
* UDP: the QoS collector. It answers connection-server requests (Cmd 3) with
  itself and unpacks and records every report datagram (Cmd 5).
* Plug-in services: every tools/publisher/services/*.py (sorted by name)
  defines ``class Service(scenario: dict, host: str)`` with ``start() -> dict``
  (its ports by name) and ``stop()``; its scenario is the scenario file's
  object under the module's name.

    publisher.py --scenario FILE.json [--ready-file PATH] [--www FOLDER] [--services FOLDER]
                 [--tls-cert PEM --tls-key PEM]

When every listener is up, one JSON object of ports is written to the ready
file (and stdout), e.g. {"http": 40123, "qos_udp": 40124}. SIGTERM or SIGINT
stops everything. With --tls-cert and --tls-key the policy endpoints are
served over HTTPS (the port is still "http" in the ready file, and "scheme"
says "https"); tools/publisher/testca.py makes a throwaway authority and a
certificate for 127.0.0.1 to serve with.

Endpoints (POST) and the scenario keys that answer them:

    /policy/ip          "ip"           /policy/uin        "uin"
    /policy/viva/open   "viva_open"    /policy/viva/close "viva_close"
    /policy/lastversion "lastversion"  /policy/realtime   "realtime"
    /report/actions     "actions"      /bulletin          "bulletin"

A scenario value is the reply: a JSON object (sent as JSON), a string (sent
as it is), a list (one entry per request, the last one repeating), or a fault:
{"fault": "silent"} (never answers), {"fault": "huge"} (10 MB of text),
{"fault": "redirect"} (301 with a body, to "location" when given, else to a
closed port), {"fault": "status", "status": 500,
"body": "..."}. Without a value the endpoint answers {"retcode": 0}. A request
whose signature does not check out is answered 403 {"retcode": 403}.

Inspection: GET /_requests (every signed request: endpoint, body,
signature_ok, time) and GET /_qos (every unpacked QoS datagram).
"""

import argparse
import base64
import hashlib
import hmac
import http.server
import importlib.util
import json
import os
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

HOST = "127.0.0.1"
SIGNING_KEY = b"Lm4NbVcX2ZaSdFgH6JkLqWeRtY8UiOp1"
SECKEY = "5678kmqa9tw"
USER_ID = "Qw7ErTy8UiOpAsDf9GhJkLzXcVbNm3Pq"
HERE = os.path.dirname(os.path.abspath(__file__))


def real_text(value):
    """A real number as the realtime report signs it."""
    if abs(value) - 0.01 < 0.000001:
        rounded = 0.0
    else:
        rounded = float("%.1f" % value)
        rounded += -0.05 if value < 0 else 0.05
    text = "%g" % rounded
    if "." not in text:
        return text + ".0"
    point = text.index(".")
    if point + 1 >= len(text):
        return text + "0"
    return text[: point + 2]


def text_of(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return real_text(value)
    return str(value)


def _pairs(body, keys):
    return "&".join("%s=%s" % (k, text_of(body.get(k, ""))) for k in keys)


def string_to_sign(endpoint, host, path, body):
    """Recomputed from the request alone, as the servers do."""
    head = "POST" + host + path + "?"
    g = lambda k: text_of(body.get(k, ""))
    if endpoint == "ip":
        return head + _pairs(body, ["bizid", "guid", "seckey", "user_id"])
    if endpoint == "uin":
        return (
            head
            + _pairs(body, ["bizid", "guid", "seckey"])
            + "&uin"
            + g("uin")
            + "&user_id="
            + g("user_id")
        )
    if endpoint in ("viva_open", "viva_close"):
        text = (
            head
            + _pairs(body, ["bizid", "dltool", "guid", "seckey"])
            + "&dial_acct"
            + g("dial_acct")
        )
        if body.get("state"):
            text += "&state=" + g("state")
        return text + "&user_id=" + g("user_id")
    if endpoint == "lastversion":
        return head + _pairs(
            body,
            [
                "bizid",
                "client_version",
                "dltool",
                "pkg_type",
                "sub_type",
                "target_version",
                "user_id",
            ],
        )
    if endpoint == "realtime":
        return head + _pairs(
            body,
            [
                "guid",
                "dltool",
                "bizid",
                "uin",
                "curr_speed",
                "avg_speed",
                "dial_acct",
                "size_left",
                "vip_level",
                "vip_type",
                "time_elapse",
                "download_elapse",
                "speed_limited",
                "period_size",
                "viva_enable",
                "client_status",
                "total_size",
                "version_id",
                "flag",
                "user_id",
            ],
        )
    if endpoint == "actions":
        return head + _pairs(
            body, ["bizid", "dltool", "guid", "uin", "report_time", "actions", "user_id"]
        )
    if endpoint == "bulletin":
        return head + _pairs(body, ["ccid", "user_id"])
    return None


def signature_of(text):
    return base64.b64encode(
        hmac.new(SIGNING_KEY, text.encode("utf-8"), hashlib.sha1).digest()
    ).decode()


def signature_ok(endpoint, host, path, body):
    if not isinstance(body, dict) or body.get("user_id") != USER_ID:
        return False
    if endpoint in ("ip", "uin", "viva_open", "viva_close") and body.get("seckey") != SECKEY:
        return False
    text = string_to_sign(endpoint, host, path, body)
    return text is not None and hmac.compare_digest(
        signature_of(text), str(body.get("signature", ""))
    )


ENDPOINTS = {
    "/policy/ip": "ip",
    "/policy/uin": "uin",
    "/policy/viva/open": "viva_open",
    "/policy/viva/close": "viva_close",
    "/policy/lastversion": "lastversion",
    "/policy/realtime": "realtime",
    "/report/actions": "actions",
    "/bulletin": "bulletin",
}

# ---------------------------------------------------------------- QoS packets

QOS_MAGIC = 30066


class Unpacker:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("short packet")
        value = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return value[0] if len(value) == 1 else value

    def string(self, field):
        length = self.take(">I")
        if (
            length < 1
            or length > field
            or self.at + length > len(self.data)
            or self.data[self.at + length - 1] != 0
        ):
            raise ValueError("bad string")
        text = self.data[self.at : self.at + length - 1].decode("utf-8", "replace")
        self.at += length
        return text


def unpack_report(data):
    u = Unpacker(data)
    magic, head_len, body_len, cmd, proto, seq = u.take(">HHHHII")
    if magic != QOS_MAGIC or cmd != 5 or body_len != len(data) - 16:
        raise ValueError("not a report")
    record = {
        "seq": seq,
        "proto": proto,
        "head_len": head_len,
        "business_id": u.take(">i"),
        "clt_id": u.string(32),
        "server_id": u.string(32),
    }
    qos_num = u.take(">i")
    if not 0 <= qos_num <= 8:
        raise ValueError("bad QosNum")
    items = []
    for _ in range(qos_num):
        item = {"qos_id": u.take(">i"), "qos_val": u.take(">i"), "flag": u.take(">i")}
        if item["flag"] == 2:
            ints = [u.take(">i") for _ in range(_count(u, 30))]
            strings = [u.string(128) for _ in range(_count(u, 10))]
            item.update(ints=ints, strings=strings)
        elif item["flag"] == 0:
            item["res"] = u.take(">i")
        else:
            raise ValueError("unknown descriptor")
        items.append(item)
    record["items"] = items
    record["flag"] = u.take(">i")
    if u.at != len(data):
        raise ValueError("trailing bytes")
    return record


def _count(u, maximum):
    n = u.take(">i")
    if not 0 <= n <= maximum:
        raise ValueError("count over its maximum")
    return n


def _string(text):
    raw = text.encode() + b"\0"
    return struct.pack(">I", len(raw)) + raw


def pack_get_reply(seq, servers):
    body = struct.pack(">HHHH", 0, 0, 0, 24) + struct.pack(">I", len(servers))
    for ip, port in servers:
        body += _string(ip) + struct.pack(">i", port)
    body += _string("") + struct.pack(">I", 0)
    return struct.pack(">HHHHII", QOS_MAGIC, 16, len(body), 4, 11, seq) + body


class QosCollector:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((HOST, 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.records, self.lock = [], threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def start(self):
        self.thread.start()

    def run(self):
        while not self.stopping.is_set():
            try:
                data, peer = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) >= 16 and struct.unpack_from(">HHHH", data)[3] == 3:
                seq = struct.unpack_from(">I", data, 12)[0]
                self.sock.sendto(pack_get_reply(seq, [(HOST, self.port)]), peer)
                continue
            try:
                record = unpack_report(data)
            except (ValueError, struct.error) as error:
                record = {"error": str(error), "size": len(data)}
            with self.lock:
                self.records.append(record)

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.sock.close()


# ---------------------------------------------------------------- HTTP


class Publisher(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, scenario, www):
        super().__init__((HOST, 0), Handler)
        self.scenario, self.www = scenario, www
        self.requests, self.counts, self.lock = [], {}, threading.Lock()
        self.qos = None
        self.stopping = threading.Event()

    def serve_tls(self, cert, key):
        """HTTPS from now on. The handshake runs in the connection's own
        thread: a client that refuses the certificate holds up nobody."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.socket = context.wrap_socket(
            self.socket, server_side=True, do_handshake_on_connect=False
        )

    def handle_error(self, request, client_address):
        # A client that refuses the certificate ends the handshake: expected.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            super().handle_error(request, client_address)

    def reply_for(self, endpoint):
        with self.lock:
            n = self.counts.get(endpoint, 0)
            self.counts[endpoint] = n + 1
        value = self.scenario.get(endpoint, {"retcode": 0})
        if isinstance(value, list):
            value = value[min(n, len(value) - 1)] if value else {"retcode": 0}
        return value


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in two writes: without this the body waits for
    # the client's delayed acknowledgement (some 40 ms a reply).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="application/json", extra=None):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        raw = self.rfile.read(min(length, 16 << 20))
        endpoint = ENDPOINTS.get(urllib.parse.urlsplit(self.path).path)
        if endpoint is None:
            return self.send(404, '{"retcode":404}')
        try:
            body = json.loads(raw.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            body = None
        ok = signature_ok(endpoint, self.headers.get("Host", ""), self.path, body)
        with self.server.lock:
            self.server.requests.append(
                {
                    "endpoint": endpoint,
                    "body": body,
                    "raw": raw.decode("utf-8", "replace"),
                    "signature_ok": ok,
                    "time": time.time(),
                }
            )
        if not ok:
            return self.send(403, '{"retcode":403}')
        value = self.server.reply_for(endpoint)
        if isinstance(value, dict) and "fault" in value:
            return self.fault(value)
        self.send(200, value if isinstance(value, str) else json.dumps(value))

    def fault(self, value):
        kind = value["fault"]
        if kind == "silent":
            self.server.stopping.wait(60)
            self.close_connection = True
            return
        if kind == "huge":
            return self.send(200, b"x" * (10 * 1024 * 1024), "text/plain")
        if kind == "redirect":
            location = value.get("location", "http://127.0.0.1:1/")
            return self.send(301, "<html>Moved</html>", "text/html", {"Location": location})
        self.send(int(value.get("status", 500)), value.get("body", ""), "text/plain")

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/_requests":
            with self.server.lock:
                return self.send(200, json.dumps(self.server.requests))
        if path == "/_qos":
            with self.server.qos.lock:
                return self.send(200, json.dumps(self.server.qos.records))
        root = os.path.realpath(self.server.www)
        target = os.path.realpath(os.path.join(root, urllib.parse.unquote(path).lstrip("/")))
        if not target.startswith(root + os.sep) or not os.path.isfile(target):
            return self.send(404, "not found", "text/plain")
        kind = "text/html" if target.endswith((".shtml", ".html")) else "application/octet-stream"
        with open(target, "rb") as f:
            self.send(200, f.read(), kind)


def load_services(scenario, folder):
    services = []
    if not os.path.isdir(folder):
        return services
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".py") or name.startswith("_"):
            continue
        module_name = name[:-3]
        spec = importlib.util.spec_from_file_location(
            "publisher_service_" + module_name, os.path.join(folder, name)
        )
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        services.append(module.Service(scenario.get(module_name, {}), HOST))
    return services


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--ready-file")
    parser.add_argument("--www", default=os.path.join(HERE, "www"))
    parser.add_argument(
        "--services", default=os.path.join(HERE, "services"), help=argparse.SUPPRESS
    )
    parser.add_argument(
        "--tls-cert", help="serve the HTTP endpoints over HTTPS with this PEM certificate"
    )
    parser.add_argument("--tls-key", help="private key of --tls-cert")
    args = parser.parse_args()
    with open(args.scenario) as f:
        scenario = json.load(f)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    server = Publisher(scenario, args.www)
    if args.tls_cert:
        server.serve_tls(args.tls_cert, args.tls_key)
    server.qos = QosCollector()
    server.qos.start()
    threading.Thread(
        target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True
    ).start()
    ports = {
        "http": server.server_address[1],
        "qos_udp": server.qos.port,
        "scheme": "https" if args.tls_cert else "http",
    }
    services = load_services(scenario, args.services)
    for service in services:
        ports.update(service.start())
    ready = json.dumps(ports)
    if args.ready_file:
        partial = args.ready_file + ".part"
        with open(partial, "w") as f:
            f.write(ready + "\n")
        os.replace(partial, args.ready_file)
    print(ready, flush=True)

    while not stop.wait(0.2):
        pass
    server.stopping.set()
    for service in reversed(services):
        service.stop()
    server.shutdown()
    server.server_close()
    server.qos.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
