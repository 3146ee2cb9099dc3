"""The local file server itself: ranges, validators, digests and faults."""

import base64
import concurrent.futures
import gzip
import hashlib
import http.client
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SERVER = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fileserver", "fileserver.py"
)


class FileServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.data = os.urandom(300000)
        with open(os.path.join(cls.folder.name, "f.bin"), "wb") as f:
            f.write(cls.data)
        cls.process = subprocess.Popen(
            [sys.executable, SERVER, "--root", cls.folder.name], stdout=subprocess.PIPE, text=True
        )
        cls.port = int(cls.process.stdout.readline().rsplit(":", 1)[1])

    @classmethod
    def tearDownClass(cls):
        cls.process.kill()
        cls.process.wait()
        cls.process.stdout.close()
        cls.folder.cleanup()

    def request(self, path, headers=None, method="GET", body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            try:
                payload = response.read()
            except http.client.IncompleteRead as cut:
                payload = cut.partial
            return response.status, dict(response.getheaders()), payload
        finally:
            connection.close()

    def test_whole_file_and_ranges(self):
        md5 = base64.b64encode(hashlib.md5(self.data).digest()).decode()
        cases = [
            ({}, 200, self.data, "bytes 0-299999/300000"[:0]),
            ({"Range": "bytes=10-19"}, 206, self.data[10:20], "bytes 10-19/300000"),
            ({"Range": "bytes=299990-"}, 206, self.data[299990:], "bytes 299990-299999/300000"),
            ({"Range": "bytes=-5"}, 206, self.data[-5:], "bytes 299995-299999/300000"),
            ({"Range": "bytes=300000-"}, 416, b"", "bytes */300000"),
        ]
        for headers, status, body, content_range in cases:
            with self.subTest(headers=headers):
                got_status, got_headers, got_body = self.request("/f.bin", headers)
                self.assertEqual(got_status, status)
                self.assertEqual(got_body, body)
                self.assertEqual(got_headers.get("Content-Range", ""), content_range)
                if status != 416:
                    self.assertEqual(got_headers["Digest"], "md5=" + md5)
                    self.assertIn("ETag", got_headers)
                    self.assertIn("Last-Modified", got_headers)
                self.assertEqual("Content-MD5" in got_headers, status == 200)

    def test_faults(self):
        status, headers, body = self.request("/f.bin?drop_after=1000")
        self.assertEqual(len(body), 1000, "cut after 1000 bytes")
        self.assertEqual(self.request("/f.bin?status=410")[0], 410)
        self.assertEqual(self.request("/missing.bin")[0], 404)
        status, headers, _ = self.request("/f.bin?norange=1", {"Range": "bytes=0-9"})
        self.assertEqual((status, "Accept-Ranges" in headers), (200, False))
        _, headers, _ = self.request("/f.bin?bad_digest=1")
        self.assertNotEqual(
            headers["Content-MD5"], base64.b64encode(hashlib.md5(self.data).digest()).decode()
        )
        _, _, body = self.request("/f.bin?corrupt=1")
        self.assertEqual(sum(a != b for a, b in zip(body, self.data)), 1)
        status, headers, _ = self.request("/f.bin?redirect=1&nodigest=1")
        self.assertEqual((status, headers["Location"]), (302, "/f.bin?nodigest=1"))
        # times=1: the second identical request is served normally.
        self.assertEqual(self.request("/f.bin?status=500&times=1")[0], 500)
        self.assertEqual(self.request("/f.bin?status=500&times=1")[0], 200)

    def test_a_shared_throttle_holds_for_all_connections_together(self):
        # Four ranges at once of a path allowed 400 kB/s in all: 300000 bytes
        # take at least 0.75 s however many connections carry them (a busy
        # machine only makes it slower). Per connection, four times as fast.
        quarter = len(self.data) // 4
        for query, at_least in (("throttle_total=400000", 0.7), ("sndbuf=65536", 0.0)):
            with self.subTest(query), concurrent.futures.ThreadPoolExecutor(4) as pool:
                started = time.monotonic()
                parts = pool.map(
                    lambda i: self.request(
                        "/f.bin?" + query,
                        {"Range": "bytes=%d-%d" % (i * quarter, (i + 1) * quarter - 1)},
                    )[2],
                    range(4),
                )
                self.assertEqual(b"".join(parts), self.data)
                self.assertGreaterEqual(time.monotonic() - started, at_least)

    def raw_exchange(self, request_text, read_limit=1 << 20):
        """Sends raw requests and reads until the server closes or read_limit bytes came."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as sock:
            sock.sendall(request_text.encode("ascii"))
            received = b""
            while len(received) < read_limit:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += chunk
            return received

    def test_lying_answers(self):
        get = "GET /f.bin?%s HTTP/1.1\r\nHost: x\r\nRange: bytes=0-99\r\n\r\n"
        cases = [
            # query, status line, stated length, body bytes after the headers
            ("short_length=10", b"HTTP/1.1 206", 90, self.data[:100]),
            ("long_length=10", b"HTTP/1.1 206", 110, self.data[:100]),
            ("trailing=5", b"HTTP/1.1 206", 100, self.data[:100] + b"XXXXX"),
            ("http10_cut=1000", b"HTTP/1.0 200", None, self.data[:1000]),
        ]
        for query, status_line, stated, body in cases:
            with self.subTest(query=query):
                text = get % query
                if query.startswith("trailing"):
                    text += "GET /_stats HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                head, _, rest = self.raw_exchange(text).partition(b"\r\n\r\n")
                self.assertTrue(head.startswith(status_line), head[:40])
                length = [l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")]
                self.assertEqual(int(length[0].split(b":")[1]) if length else None, stated)
                self.assertTrue(rest.startswith(body))
                if not query.startswith("trailing"):
                    self.assertEqual(rest, body, "then the connection closes")
        status, headers, body = self.request("/f.bin?gzip=1")
        self.assertEqual((status, headers["Content-Encoding"]), (200, "gzip"))
        self.assertEqual(gzip.decompress(body), self.data)
        endless = self.raw_exchange(
            "GET /f.bin?endless=1 HTTP/1.1\r\nHost: x\r\n\r\n", 3 * len(self.data)
        )
        self.assertGreaterEqual(len(endless), 3 * len(self.data), "more than the file")
        status, headers, _ = self.request("/f.bin?redirect_to=ftp%3A%2F%2Fh%2Ff.bin")
        self.assertEqual((status, headers["Location"]), (302, "ftp://h/f.bin"))
        # A huge stated length, the file, then filler: the client decides when to stop.
        huge = self.raw_exchange(
            "GET /f.bin?length=%d HTTP/1.1\r\nHost: x\r\n\r\n" % (1 << 50), 3 * len(self.data)
        )
        head, _, rest = huge.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: %d" % (1 << 50), head)
        self.assertTrue(rest.startswith(self.data) and len(rest) > len(self.data))
        status, _, body = self.request("/f.bin?length=1000")
        self.assertEqual((status, body), (200, self.data[:1000]), "no more than the stated length")
        # Each answer of grow_cut=STEP cut STEP bytes later, Range ignored.
        cuts = [self.request("/f.bin?grow_cut=50000", {"Range": "bytes=0-99"}) for _ in range(3)]
        self.assertEqual(
            [(c[0], len(c[2])) for c in cuts], [(200, 50000), (200, 100000), (200, 150000)]
        )
        self.assertEqual(cuts[0][1]["Content-Length"], str(len(self.data)))
        _, headers, _ = self.request("/f.bin?past_total=1", {"Range": "bytes=10-19"})
        self.assertEqual(
            headers["Content-Range"], "bytes 10-19/19", "the range ends past its total"
        )
        # after=1&times=2: the first request is spared, the next two fail.
        codes = [self.request("/f.bin?status=503&after=1&times=2")[0] for _ in range(4)]
        self.assertEqual(codes, [200, 503, 503, 200])

    def test_control_rules_and_stats(self):
        self.request(
            "/_control",
            method="POST",
            body=json.dumps({"reset_stats": True, "rules": {"/f.bin": {"status": 404}}}),
        )
        self.assertEqual(self.request("/f.bin")[0], 404)
        self.request("/_control", method="POST", body=json.dumps({"clear_rules": True}))
        self.assertEqual(self.request("/f.bin", {"Range": "bytes=0-99"})[0], 206)
        stats = json.loads(self.request("/_stats")[2])
        self.assertEqual(stats["/f.bin"], {"requests": 2, "bytes": 100, "most_at_once": 1})


TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
LEFT_RUNNING = """
import os, sys, tempfile
sys.path[:0] = [%r, %r]
import samplegame, standin
server = samplegame.FileServer(tempfile.mkdtemp())
publisher = standin.PublisherProcess({})
print(server.process.pid, publisher.process.pid, flush=True)
raise SystemExit(1)  # as a test runner whose setUp failed: nothing stopped
""" % (
    os.path.join(TOOLS, "sample-game"),
    os.path.join(TOOLS, "publisher"),
)


class LeftoverServers(unittest.TestCase):
    """A test process that ends without stopping its servers (a setUp that
    raised skips tearDown) must not leave them running: they would hold its
    output open, and CTest waits for that to its time-out."""

    def test_the_helpers_stop_what_is_left_when_the_process_ends(self):
        child = subprocess.Popen(
            [sys.executable, "-c", LEFT_RUNNING],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,  # as CTest runs a test: one pipe for both
            text=True,
        )
        self.addCleanup(child.stdout.close)
        self.addCleanup(child.wait)
        pids = [int(p) for p in child.stdout.readline().split()[:2]]
        self.assertEqual(len(pids), 2)
        for pid in pids:  # whatever the outcome, nothing stays running
            self.addCleanup(kill_if_alive, pid)
        # The output ends only when every process holding it has ended.
        self.assertTrue(ends_within(child.stdout.fileno(), 30), "a server still holds the output")
        for pid in pids:
            self.assertFalse(alive(pid), pid)


def ends_within(fd, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if ready and not os.read(fd, 4096):
            return True
    return False


def kill_if_alive(pid):
    if alive(pid):
        os.kill(pid, signal.SIGKILL)


def alive(pid):
    """Running, not a zombie waiting for its reaper."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
