#!/usr/bin/env python3
"""Local stand-in of the publisher's file hosting, for tests, benchmarks and the demo.

Serves the files of one folder over HTTP/1.1 (or HTTPS with --tls-cert and
--tls-key) on 127.0.0.1 (or --address) with keep-alive,
single byte ranges (206/416), ETag, Last-Modified, Content-Length and the
file's MD5 (``Digest: md5=`` on every answer, ``Content-MD5`` on whole-file
answers). Faults are chosen per URL through query parameters, or per path
through ``POST /_control``:

  drop_after=N    close the connection after N body bytes of an answer
  status=CODE     answer CODE (e.g. 404, 410, 416, 500) instead of the file
  stall=S         sleep S seconds after ``stall_after`` (default 0) body bytes
  throttle=B      send at most B bytes per second on each connection
  throttle_total=B  send at most B bytes per second of this path on all connections
                  together, however many a client opens
  sndbuf=B        send through a socket buffer of B bytes in B-byte steps, so /_stats
                  follows what the client read, not what the kernel queued
  change_after=N  replace the file with other content after N body bytes
  bad_digest=1    advertise a wrong MD5
  corrupt=1       flip one byte in every answer's body (at random)
  corrupt_at=N    with corrupt=1: flip the body's byte N (0: the first), where a
                  client that cuts an answer short still receives it
  norange=1       ignore Range and never advertise range support
  nodigest=1      send no digest at all
  redirect=1      answer 302 to the same URL without this parameter
  redirect_to=URL answer 302 to URL (any scheme: ftp://, file://, http:// from HTTPS)
  short_length=N  state a Content-Length N bytes less than the body, and send the whole body
  long_length=N   state a Content-Length N bytes more than the body, send the body, then close
  trailing=N      send N extra bytes after the body of a range answer (206)
  http10_cut=N    answer HTTP/1.0 200 without Content-Length or ranges, close after N body bytes
  gzip=1          answer 200 with the whole file gzip-compressed (Content-Encoding: gzip)
  endless=1       answer 200 without Content-Length, the file and then bytes without end
  length=N        answer 200 stating Content-Length N (a huge one, say), the file and then
                  bytes without end (at most N in all)
  grow_cut=STEP   ignore Range (200 with the file's Content-Length) and close the K-th such
                  answer after K * STEP body bytes: each answer cut a little later
  past_total=1    range answers (206) state a total no larger than their last byte
                  ("bytes A-B/B"): the range ends past the stated total
  after=N         leave the first N requests alone (with times=K: requests N+1 .. N+K)
  times=K         apply the faults above to the first K requests only

``corrupt=1`` also gives wrong bytes in an otherwise correct 206, and
``status=503&times=K`` a burst of K server errors (``after=1`` spares the first
request, so the burst hits the parallel range requests).

Other endpoints: ``GET /_stats`` (per path: requests, body bytes sent, and
the most bodies that were being sent at once),
``POST /_control`` with JSON ``{"rules": {"/path": {"drop_after": 100}},
"clear_rules": true, "reset_stats": true}``. More endpoints join through
``FileServer.add_route``.

The first line on stdout is ``listening ADDRESS:PORT``.
"""

import argparse
import base64
import email.utils
import gzip
import hashlib
import http.server
import json
import os
import random
import socket
import ssl
import sys
import threading
import time
import urllib.parse

COPY_CHUNK = 256 * 1024
SENDFILE_CHUNK = 8 * 1024 * 1024
FAULT_KEYS = (
    "drop_after",
    "status",
    "stall",
    "stall_after",
    "throttle",
    "throttle_total",
    "sndbuf",
    "change_after",
    "bad_digest",
    "corrupt",
    "corrupt_at",
    "norange",
    "nodigest",
    "redirect",
    "redirect_to",
    "short_length",
    "long_length",
    "trailing",
    "http10_cut",
    "gzip",
    "endless",
    "length",
    "grow_cut",
    "past_total",
    "after",
    "times",
)
# Faults that answer with a body of their own making instead of send_file's.
SPECIAL_BODIES = ("http10_cut", "gzip", "endless", "length")


class ServerState:
    """Fault rules, per-rule request counters, statistics and cached digests."""

    def __init__(self, root):
        self.root = os.path.realpath(root)
        self.lock = threading.Lock()
        self.rules = {}  # path -> fault dict (from /_control)
        self.counters = {}  # fault key -> requests seen
        self.stats = {}  # path -> {"requests": n, "bytes": n, "most_at_once": n}
        self.sending = {}  # path -> bodies being sent now
        self.path_clock = {}  # path -> when its shared throttle lets the next byte go
        self.digests = {}  # (path, size, mtime_ns, inode) -> md5 bytes

    def faults_for(self, path, query):
        faults = dict(self.rules.get(path, {}))
        for key, values in urllib.parse.parse_qs(query).items():
            if key in FAULT_KEYS:
                faults[key] = values[-1]
        if not faults:
            return {}
        counter_key = path + "?" + json.dumps(faults, sort_keys=True)
        with self.lock:
            seen = self.counters.get(counter_key, 0) + 1
            self.counters[counter_key] = seen
        skipped = int(faults.get("after", 0))
        if seen <= skipped:
            return {}
        if "times" in faults and seen - skipped > int(faults["times"]):
            return {}
        # How many answers this fault has shaped, this one included (grow_cut).
        faults["_answer"] = seen - skipped
        return faults

    def wait_for_path(self, path, sent_bytes, rate):
        """Sleeps until `sent_bytes` more of `path` fit a shared rate of `rate`
        bytes per second, counted over every connection serving it."""
        with self.lock:
            now = time.monotonic()
            due = max(now, self.path_clock.get(path, now)) + sent_bytes / rate
            self.path_clock[path] = due
        if due > now:
            time.sleep(due - now)

    def entry(self, path):
        return self.stats.setdefault(path, {"requests": 0, "bytes": 0, "most_at_once": 0})

    def count(self, path, sent_bytes, new_request):
        with self.lock:
            entry = self.entry(path)
            entry["bytes"] += sent_bytes
            if new_request:
                entry["requests"] += 1

    def body_begins(self, path):
        with self.lock:
            now = self.sending.get(path, 0) + 1
            self.sending[path] = now
            entry = self.entry(path)
            entry["most_at_once"] = max(entry["most_at_once"], now)

    def body_ends(self, path):
        with self.lock:
            self.sending[path] -= 1

    def md5_of(self, full_path, info):
        key = (full_path, info.st_size, info.st_mtime_ns, info.st_ino)
        with self.lock:
            cached = self.digests.get(key)
        if cached is not None:
            return cached
        digest = hashlib.md5()
        with open(full_path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        with self.lock:
            self.digests[key] = digest.digest()
        return digest.digest()


def replace_with_other_content(full_path):
    """Rewrites the file with different bytes of the same size (a new version)."""
    size = os.path.getsize(full_path)
    # A temporary name of its own: two answers may replace the file at once
    # (parallel ranges), and a shared one let them truncate each other's.
    temp = "%s.changing-%d" % (full_path, threading.get_ident())
    with open(full_path, "rb") as src, open(temp, "wb") as dst:
        for block in iter(lambda: src.read(1 << 20), b""):
            dst.write(bytes(b ^ 0x5A for b in block[:64]) + block[64:])
    os.replace(temp, full_path)
    later = time.time() + 5
    os.utime(full_path, (later, later))
    return size


def parse_range(header, size):
    """(first, last) inclusive for one "bytes=" range, None when absent, "bad" when unsatisfiable."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    first_text, _, last_text = header[6:].strip().partition("-")
    try:
        if first_text == "":
            count = int(last_text)
            if count <= 0:
                return "bad"
            return max(0, size - count), size - 1
        first = int(first_text)
        last = int(last_text) if last_text else size - 1
    except ValueError:
        return None
    if first >= size or last < first:
        return "bad"
    return first, min(last, size - 1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FerrovaneFileServer/1.0"
    # Headers and a small body go out as separate writes; with Nagle's
    # algorithm the body then waits for the client's delayed ACK (40 ms a
    # file), which no real file host adds.
    disable_nagle_algorithm = True

    def log_message(self, format, *args):  # noqa: A002 - signature of the base class
        if self.server.verbose:
            sys.stderr.write("fileserver: " + (format % args) + "\n")

    def do_GET(self):
        self.dispatch("GET")

    def do_HEAD(self):
        self.dispatch("HEAD")

    def do_POST(self):
        self.dispatch("POST")

    def dispatch(self, method):
        url = urllib.parse.urlsplit(self.path)
        for route_method, route_path, handler in self.server.routes:
            if route_method == method and url.path == route_path:
                handler(self, url)
                return
        if method in ("GET", "HEAD"):
            self.serve_file(url, method == "HEAD")
        else:
            self.send_plain(405, "method not allowed\n")

    # ---- helpers for handlers -------------------------------------------------

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send_plain(self, status, text, content_type="text/plain; charset=utf-8"):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, value):
        self.send_plain(status, json.dumps(value), "application/json")

    # ---- files ----------------------------------------------------------------

    def serve_file(self, url, head_only):
        state = self.server.state
        path = urllib.parse.unquote(url.path)
        faults = state.faults_for(path, url.query)
        full_path = os.path.realpath(os.path.join(state.root, path.lstrip("/")))
        if faults.get("redirect"):
            query = urllib.parse.urlencode(
                [(k, v) for k, v in urllib.parse.parse_qsl(url.query) if k != "redirect"]
            )
            self.send_response(302)
            self.send_header("Location", url.path + ("?" + query if query else ""))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if faults.get("redirect_to"):
            self.send_response(302)
            self.send_header("Location", faults["redirect_to"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "status" in faults:
            state.count(path, 0, True)
            self.send_status_fault(int(faults["status"]), full_path)
            return
        if not full_path.startswith(state.root + os.sep) or not os.path.isfile(full_path):
            state.count(path, 0, True)
            self.send_plain(404, "not found\n")
            return
        with open(full_path, "rb") as f:
            info = os.fstat(f.fileno())
            if any(faults.get(k) for k in SPECIAL_BODIES):
                self.send_special_body(f, path, faults, head_only)
            else:
                self.send_file(f, info, full_path, path, faults, head_only)

    def send_status_fault(self, status, full_path):
        self.send_response(status)
        if status == 416:
            size = os.path.getsize(full_path) if os.path.isfile(full_path) else 0
            self.send_header("Content-Range", "bytes */%d" % size)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_file(self, f, info, full_path, path, faults, head_only):
        state = self.server.state
        size = info.st_size
        ranges_allowed = not faults.get("norange") and not faults.get("grow_cut")
        if faults.get("grow_cut"):
            faults = dict(faults, drop_after=int(faults["grow_cut"]) * faults["_answer"])
        wanted = parse_range(self.headers.get("Range"), size) if ranges_allowed else None
        etag = '"%x-%x-%x"' % (info.st_ino, size, info.st_mtime_ns)
        if wanted == "bad":
            state.count(path, 0, True)
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("ETag", etag)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        first, last = wanted if wanted else (0, size - 1)
        length = last - first + 1 if size > 0 else 0
        self.send_response(206 if wanted else 200)
        self.send_header("Content-Type", "application/octet-stream")
        stated = length - int(faults.get("short_length", 0)) + int(faults.get("long_length", 0))
        self.send_header("Content-Length", str(max(0, stated)))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", email.utils.formatdate(info.st_mtime, usegmt=True))
        if ranges_allowed:
            self.send_header("Accept-Ranges", "bytes")
        if wanted:
            total = last if faults.get("past_total") else size
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, total))
        if not faults.get("nodigest"):
            digest = (
                hashlib.md5(b"wrong").digest()
                if faults.get("bad_digest")
                else state.md5_of(full_path, info)
            )
            encoded = base64.b64encode(digest).decode("ascii")
            self.send_header("Digest", "md5=" + encoded)
            if not wanted:
                self.send_header("Content-MD5", encoded)
        self.end_headers()
        state.count(path, 0, True)
        if head_only or length == 0:
            return
        faulty = (
            "drop_after",
            "stall",
            "throttle",
            "throttle_total",
            "sndbuf",
            "change_after",
            "corrupt",
        )
        state.body_begins(path)
        try:
            if any(k in faults for k in faulty):
                self.copy_with_faults(f, first, length, full_path, path, faults)
            else:
                self.copy_fast(f, first, length, path)
        finally:
            state.body_ends(path)
        self.finish_lying_body(path, faults, bool(wanted))

    def finish_lying_body(self, path, faults, ranged):
        """After the body: trailing bytes, or the close that a too long Content-Length needs."""
        trailing = int(faults.get("trailing", 0)) if ranged else 0
        if trailing > 0:
            self.server.state.count(path, trailing, False)
            try:
                # A moment later, so the client reads them apart from the body.
                self.wfile.flush()
                time.sleep(0.02)
                self.wfile.write(b"X" * trailing)
                self.wfile.flush()
            except OSError:
                self.close_connection = True
        if int(faults.get("long_length", 0)) > 0 or int(faults.get("short_length", 0)) > 0:
            self.close_connection = True
            try:
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def send_special_body(self, f, path, faults, head_only):
        """Answers that no well-behaved server gives: a cut HTTP/1.0 body, gzip, no end."""
        state = self.server.state
        state.count(path, 0, True)
        data = f.read()
        self.close_connection = True
        if faults.get("http10_cut"):
            # The status line says HTTP/1.0: the end of the connection is the end of the body.
            self.protocol_version = "HTTP/1.0"
            body = data[: int(faults["http10_cut"])]
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
        elif faults.get("gzip"):
            body = gzip.compress(data)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
        else:
            body = data
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if faults.get("length"):
                self.send_header("Content-Length", str(int(faults["length"])))
            self.send_header("Connection", "close")
        self.end_headers()
        if head_only:
            return
        # A stated length bounds the body; without one it never ends.
        left = int(faults["length"]) if faults.get("length") else None
        try:
            if left is not None:
                body = body[:left]
                left -= len(body)
            state.count(path, len(body), False)
            self.wfile.write(body)
            while faults.get("endless") or (left is not None and left > 0):
                filler = os.urandom(COPY_CHUNK if left is None else min(COPY_CHUNK, left))
                if left is not None:
                    left -= len(filler)
                state.count(path, len(filler), False)
                self.wfile.write(filler)
            self.wfile.flush()
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def copy_fast(self, f, offset, length, path):
        if isinstance(self.connection, ssl.SSLSocket):
            # sendfile would bypass TLS.
            self.copy_with_faults(f, offset, length, None, path, {})
            return
        self.wfile.flush()
        sock = self.connection
        state = self.server.state
        sent_total = 0
        # Bytes are counted before they go out, so a client that read them all
        # and asks for /_stats at once sees them counted.
        state.count(path, length, False)
        try:
            while sent_total < length:
                sent = os.sendfile(
                    sock.fileno(),
                    f.fileno(),
                    offset + sent_total,
                    min(SENDFILE_CHUNK, length - sent_total),
                )
                if sent == 0:
                    break
                sent_total += sent
        except OSError:
            self.close_connection = True
        finally:
            state.count(path, sent_total - length, False)

    def copy_with_faults(self, f, offset, length, full_path, path, faults):
        state = self.server.state
        drop_after = int(faults["drop_after"]) if "drop_after" in faults else None
        stall = float(faults.get("stall", 0))
        stall_after = int(faults.get("stall_after", 0))
        throttle = int(faults.get("throttle", 0))
        change_after = int(faults["change_after"]) if "change_after" in faults else None
        corrupt_at = None
        if faults.get("corrupt") and length > 0:
            corrupt_at = min(int(faults.get("corrupt_at", random.randrange(length))), length - 1)
        throttle_total = int(faults.get("throttle_total", 0))
        slowest = min(r for r in (throttle, throttle_total, 1 << 62) if r > 0)
        chunk_size = COPY_CHUNK if slowest == 1 << 62 else max(1024, min(COPY_CHUNK, slowest // 20))
        if "sndbuf" in faults:
            sndbuf = max(4096, int(faults["sndbuf"]))
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, sndbuf)
            chunk_size = min(chunk_size, sndbuf)
        sent_total = 0
        started = time.monotonic()
        f.seek(offset)
        try:
            while sent_total < length:
                want = min(chunk_size, length - sent_total)
                if drop_after is not None:
                    want = min(want, drop_after - sent_total)
                if stall and sent_total < stall_after:
                    want = min(want, stall_after - sent_total)
                elif stall:
                    time.sleep(stall)
                    stall = 0
                if want <= 0:
                    break
                block = bytearray(f.read(want))
                if not block:
                    break
                if corrupt_at is not None and sent_total <= corrupt_at < sent_total + len(block):
                    block[corrupt_at - sent_total] ^= 0xFF
                if throttle_total > 0:
                    state.wait_for_path(path, len(block), throttle_total)
                state.count(path, len(block), False)
                try:
                    self.wfile.write(block)
                except OSError:
                    state.count(path, -len(block), False)
                    raise
                sent_total += len(block)
                if change_after is not None and sent_total >= change_after:
                    replace_with_other_content(full_path)
                    change_after = None
                if throttle > 0:
                    ahead = sent_total / throttle - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)
            self.wfile.flush()
        except OSError:
            pass
        if sent_total < length:
            # Cut the connection so the client sees a short answer.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class FileServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, root, verbose=False):
        super().__init__(address, Handler)
        self.state = ServerState(root)
        self.verbose = verbose
        self.routes = []
        self.add_route("GET", "/_stats", handle_stats)
        self.add_route("POST", "/_control", handle_control)

    def handle_error(self, request, client_address):
        # Clients that hang up mid-answer are normal for a download server.
        if self.verbose or not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)

    def add_route(self, method, path, handler):
        """Registers handler(request_handler, split_url) for an exact path."""
        self.routes.append((method, path, handler))


def handle_stats(request, _url):
    state = request.server.state
    with state.lock:
        stats = json.loads(json.dumps(state.stats))
    request.send_json(200, stats)


def handle_control(request, _url):
    state = request.server.state
    try:
        command = json.loads(request.read_body() or b"{}")
    except ValueError:
        request.send_json(400, {"error": "body is not JSON"})
        return
    with state.lock:
        if command.get("clear_rules"):
            state.rules.clear()
            state.counters.clear()
        if command.get("reset_stats"):
            state.stats.clear()
        for path, rule in command.get("rules", {}).items():
            state.rules[path] = {k: str(v) for k, v in rule.items() if k in FAULT_KEYS}
    request.send_json(200, {"ok": True})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder to serve")
    parser.add_argument("--port", type=int, default=0, help="0 = any free port")
    parser.add_argument(
        "--address",
        default="127.0.0.1",
        help="numeric IPv4 address to listen on (a test's own network namespace)",
    )
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--tls-cert", help="serve HTTPS with this PEM certificate")
    parser.add_argument("--tls-key", help="private key of --tls-cert")
    args = parser.parse_args()
    server = FileServer((args.address, args.port), args.root, args.verbose)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening %s:%d" % (args.address, server.server_address[1]), flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
