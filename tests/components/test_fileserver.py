"""The local file server itself: ranges, validators, digests and faults."""

import base64
import hashlib
import http.client
import json
import os
import subprocess
import sys
import tempfile
import unittest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "fileserver", "fileserver.py")


class FileServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.data = os.urandom(300000)
        with open(os.path.join(cls.folder.name, "f.bin"), "wb") as f:
            f.write(cls.data)
        cls.process = subprocess.Popen([sys.executable, SERVER, "--root", cls.folder.name],
                                       stdout=subprocess.PIPE, text=True)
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
        self.assertNotEqual(headers["Content-MD5"], base64.b64encode(hashlib.md5(self.data).digest()).decode())
        _, _, body = self.request("/f.bin?corrupt=1")
        self.assertEqual(sum(a != b for a, b in zip(body, self.data)), 1)
        status, headers, _ = self.request("/f.bin?redirect=1&nodigest=1")
        self.assertEqual((status, headers["Location"]), (302, "/f.bin?nodigest=1"))
        # times=1: the second identical request is served normally.
        self.assertEqual(self.request("/f.bin?status=500&times=1")[0], 500)
        self.assertEqual(self.request("/f.bin?status=500&times=1")[0], 200)

    def test_control_rules_and_stats(self):
        self.request("/_control", method="POST", body=json.dumps(
            {"reset_stats": True, "rules": {"/f.bin": {"status": 404}}}))
        self.assertEqual(self.request("/f.bin")[0], 404)
        self.request("/_control", method="POST", body=json.dumps({"clear_rules": True}))
        self.assertEqual(self.request("/f.bin", {"Range": "bytes=0-99"})[0], 206)
        stats = json.loads(self.request("/_stats")[2])
        self.assertEqual(stats["/f.bin"], {"requests": 2, "bytes": 100})


if __name__ == "__main__":
    unittest.main()
