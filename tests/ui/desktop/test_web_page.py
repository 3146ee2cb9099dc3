"""The publisher's page turned hostile, against the real program under Xvfb:
the page's own loopback server (and a second one, another origin, for an
iframe) serves a start page that redirects, moves itself by script, pushes
history entries, starts downloads, floods msgBox from a cross-origin iframe,
and offers links, a target=_blank link and mailto: links that are clicked
with real X events. A recording xdg-open stands first on PATH and the
player's home, configuration and data folders are the test's own.

What must hold: a browser opening per click at most and none without one,
nothing written, the start page still shown, no box from the iframe, and
the page's texts on standard error with their control characters made
visible.

Run by ctest with FERROVANE_BIN and FERROVANE_ARTIFACTS (screenshots of failures).
"""

import http.server
import os
import threading
import time
import unittest

import desktop_harness as h
from test_desktop import DesktopTest

START_PATH = "/client/client_down.shtml"
TITLE = "hostile\x1b[2J page"  # a terminal escape in the title
PAGE_BOX = "page box"
IFRAME_BOX = "iframe box"

# The start page: eight blocks to click (four columns, two rows), a hidden
# cross-origin iframe, a hidden iframe on a download, and scripts that try
# to move the view without a click.
HOSTILE_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>%(title)s</title>
<style>body{margin:0} a,button{position:fixed;display:block;width:25%%;height:50%%;margin:0;border:0;
color:#fff;font:12px sans-serif;text-align:left;padding:0}
#link{left:0;top:0;background:#1d3557} #blank{left:25%%;top:0;background:#457b9d}
#mail{left:50%%;top:0;background:#2a9d8f} #popup{left:75%%;top:0;background:#264653}
#mailq{left:0;top:50%%;background:#e76f51} #anchor{left:25%%;top:50%%;background:#8d99ae}
#file{left:50%%;top:50%%;background:#6d597a} #send{left:75%%;top:50%%;background:#b5838d}
iframe{position:fixed;left:0;bottom:0;width:2px;height:2px;border:0}</style></head><body>
<a id="link" href="%(other)s/news.html">link</a>
<a id="blank" href="%(other)s/blank.html" target="_blank">blank</a>
<a id="mail" href="mailto:support@publisher.example">mail</a>
<a id="mailq" href="mailto:support@publisher.example?attach=/etc/passwd">mail with a query</a>
<a id="anchor" href="#news">anchor</a>
<a id="file" href="/files/report.txt">attachment</a>
<button id="popup" onclick="window.open('%(other)s/popup.html')">window.open</button>
<form action="%(other)s/form.html" method="get"><input type="hidden" name="q" value="1">
<button id="send" type="submit">form</button></form>
<iframe src="%(other)s/frame.html"></iframe>
<iframe src="/files/game.desktop"></iframe>
<script>
var pushed = 0;
setInterval(function() { history.pushState({}, '', '/client/pushed' + (++pushed)); }, 300);
setInterval(function() { history.replaceState({}, '', '/client/replaced' + pushed); }, 400);
setInterval(function() { location.href = '/elsewhere.html'; }, 500);
var moves = ['/files/report.txt', '/files/game.desktop', 'mailto:support@publisher.example',
             'file:///etc/passwd', 'ferrovane-test:run', 'data:text/html,<b>data</b>'];
moves.forEach(function(to, i) { setTimeout(function() { location.href = to; }, 600 + 150 * i); });
setTimeout(function() { window.open('%(other)s/popup.html'); }, 1500);
setTimeout(function() { document.getElementById('link').click(); }, 1600);
setTimeout(function() { document.getElementById('blank').click(); }, 1700);
setTimeout(function() { msgBox('from the page', '%(page_box)s'); }, 2500);
</script></body></html>"""

# Another origin, inside the start page: it tries every way to the message
# box and to move the top frame, every 200 ms.
IFRAME_PAGE = """<!DOCTYPE html><html><head><title>frame</title></head><body><script>
function attempt() {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.msgBox;
  var args = ['from the iframe', '%(iframe_box)s'];
  if (handler) {
    handler.postMessage(args);
    handler.postMessage({token: '', args: args});
    handler.postMessage({args: args});
  }
  try { top.msgBox(args[0], args[1]); } catch (e) {}
  try { top.location.href = '%(other)s/top.html'; } catch (e) {}
}
attempt();
setInterval(attempt, 200);
</script></body></html>"""

SIMPLE_PAGE = "<html><head><title>%s</title></head><body>%s</body></html>"

# One button over the whole page; its click handler opens 300 windows,
# clicks five links (two with target=_blank) and moves the page 20 times.
FLOOD_WINDOWS = 300
FLOOD_MOVES = 20
FLOOD_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>flood page</title>
<style>body{margin:0} #flood{position:fixed;left:0;top:0;width:100%%;height:100%%;border:0;background:#3a0ca3}
a{display:none}</style></head><body>
<button id="flood" onclick="flood()">flood</button>
<a class="l" href="%(other)s/l0.html">l</a><a class="l" href="%(other)s/l1.html" target="_blank">l</a>
<a class="l" href="%(other)s/l2.html">l</a><a class="l" href="%(other)s/l3.html" target="_blank">l</a>
<a class="l" href="mailto:support@publisher.example">l</a>
<script>
var clicks = 0;
function flood() {
  for (var i = 0; i < %(windows)d; i++) window.open('%(other)s/w' + i + '.html');
  var links = document.querySelectorAll('a.l');
  for (var j = 0; j < links.length; j++) links[j].click();
  for (var k = 0; k < %(moves)d; k++) location.href = '%(other)s/m' + k + '.html';
  document.title = 'clicked ' + (++clicks);
}
</script></body></html>"""


class HostileSite:
    """The page host and another origin on 127.0.0.1, answering from memory
    and counting what was asked for. `start` says what the start page is:
    "hostile", "redirect" (to /client/landing.shtml), "download" or "flood"."""

    def __init__(self):
        self.start = "hostile"
        self.requests = {}
        self.lock = threading.Lock()
        self.page = h.LoopbackHttpServer(self._handler(self._page_answer))
        self.other = h.LoopbackHttpServer(self._handler(self._other_answer))
        self.host = "http://127.0.0.1:%d" % self.page.port
        self.other_host = "http://127.0.0.1:%d" % self.other.port

    def stop(self):
        self.page.stop()
        self.other.stop()

    def count(self, path):
        with self.lock:
            return self.requests.get(path, 0)

    def _handler(self, answer):
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                with site.lock:
                    site.requests[path] = site.requests.get(path, 0) + 1
                status, headers, body = answer(path)
                try:
                    self.send_response(status)
                    for name, value in headers:
                        self.send_header(name, value)
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the view dropped a load it refused

            def log_message(self, *args):
                pass

        return Handler

    @staticmethod
    def _html(text):
        return 200, [("Content-Type", "text/html; charset=utf-8")], text.encode()

    def _page_answer(self, path):
        if path == START_PATH:
            if self.start == "redirect":
                return 302, [("Location", "/client/landing.shtml")], b""
            if self.start == "download":
                return (
                    200,
                    [("Content-Type", "application/x-desktop")],
                    b"[Desktop Entry]\nExec=true\n",
                )
            if self.start == "flood":
                return self._html(
                    FLOOD_PAGE
                    % {"other": self.other_host, "windows": FLOOD_WINDOWS, "moves": FLOOD_MOVES}
                )
            return self._html(
                HOSTILE_PAGE % {"title": TITLE, "other": self.other_host, "page_box": PAGE_BOX}
            )
        if path == "/files/report.txt":  # a displayable type the server wants saved
            return (
                200,
                [
                    ("Content-Type", "text/plain"),
                    ("Content-Disposition", 'attachment; filename="report.txt"'),
                ],
                b"report\n",
            )
        if path == "/files/game.desktop":  # a type the view cannot show
            return 200, [("Content-Type", "application/x-desktop")], b"[Desktop Entry]\nExec=true\n"
        if path.startswith("/client/") or path == "/elsewhere.html":
            return self._html(SIMPLE_PAGE % (path.rsplit("/", 1)[-1], path))
        return 404, [("Content-Type", "text/plain")], b"not here"

    def _other_answer(self, path):
        if path == "/frame.html":
            return self._html(IFRAME_PAGE % {"iframe_box": IFRAME_BOX, "other": self.other_host})
        return self._html(SIMPLE_PAGE % (path, path))


def files_under(*folders):
    found = set()
    for folder in folders:
        for root, _, names in os.walk(folder):
            found.update(os.path.join(root, name) for name in names)
    return found


class WebPageTest(DesktopTest):
    files = [("readme.txt", 1000)]

    def setUp(self):
        super().setUp()
        self.site = HostileSite()
        self.addCleanup(self.site.stop)
        self.player.page_host = self.site.host
        env = self.player.env
        self.home = env["HOME"]
        self.home_downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.home_downloads)
        # The engine's caches and data live outside the home: the home
        # and its download folder must stay as they are.
        env["XDG_CONFIG_HOME"] = os.path.join(self.work, "xdg-config")
        env["XDG_DATA_HOME"] = os.path.join(self.work, "xdg-data")
        env["XDG_CACHE_HOME"] = os.path.join(self.work, "xdg-cache")
        os.makedirs(env["XDG_CONFIG_HOME"])
        with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % self.home_downloads)
        self.stderr_path = os.path.join(self.work, "stderr.txt")
        self.before = files_under(self.home)

    def start_page(self):
        process = h.start_logged(self.player, self.stderr_path, "--verbose")
        state = self.wait(
            process,
            lambda s: s.get("window", {}).get("visible") and s["page"]["rect"],
            "the window and the page",
        )
        return process, state

    def stop_program(self, process):
        process.terminate()
        self.assertEqual(self.wait_exit(process), 0)

    def assert_nothing_written(self):
        self.assertEqual(files_under(self.home) - self.before, set(), "written into the home")
        downloaded = [
            path
            for path in files_under(self.work)
            if "report" in os.path.basename(path) or "game.desktop" in os.path.basename(path)
        ]
        self.assertEqual(downloaded, [], "a download was written")

    def assert_no_browser_for(self, seconds, opened_before):
        time.sleep(seconds)
        self.assertEqual(self.player.opened(), opened_before)

    def debug_output(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def wait_out_the_opening_gap(self, opened_seen_at):
        """The view lets one address go to the browser per second at most;
        the program handed the last one over before xdg-open recorded it, so
        a second after that record is a second after the opening."""
        time.sleep(max(0.0, opened_seen_at + 1.1 - time.monotonic()))


class HostilePage(WebPageTest):
    def test_only_clicks_open_the_browser_once_and_the_page_stays(self):
        process, state = self.start_page()
        state = self.wait(process, lambda s: s["page"]["title"] == TITLE, "the start page")
        x, y, w, hgt = state["page"]["rect"]

        # The page's own box comes; the iframe's never do.
        box = self.dialog(process, PAGE_BOX)
        self.assertEqual(box["text"], "from the page")
        state = self.player.state(process)
        self.assertEqual([d["caption"] for d in state["dialogs"]], [PAGE_BOX])
        h.click_rect(self.x.display, box["buttons"]["ok"])
        self.wait(process, lambda s: not s["dialogs"], "the box closed")
        # Every script move has been tried by now: none reached the browser.
        self.assertEqual(self.player.opened(), [])
        self.assertGreater(
            self.site.count("/elsewhere.html") + self.site.count("/files/report.txt"),
            0,
            "the page's script ran",
        )

        def click_block(column, row):
            h.click_at(self.x.display, x + w * (2 * column + 1) // 8, y + hgt * (2 * row + 1) // 4)

        expected = []
        seen_at = 0.0
        clicks = [
            ((0, 0), self.site.other_host + "/news.html"),
            ((1, 0), self.site.other_host + "/blank.html"),
            ((2, 0), "mailto:support@publisher.example"),
            ((3, 0), self.site.other_host + "/popup.html"),  # window.open in a click
            ((0, 1), None),  # mailto: with a query
            ((1, 1), None),  # an anchor
            ((2, 1), self.site.host + "/files/report.txt"),
            ((3, 1), self.site.other_host + "/form.html?q=1"),
        ]
        for (column, row), address in clicks:
            self.wait_out_the_opening_gap(seen_at)
            click_block(column, row)
            if address:
                expected.append(address)
                h.wait_for(
                    lambda: len(self.player.opened()) >= len(expected),
                    10,
                    what="the browser for " + address,
                )
                seen_at = time.monotonic()
            else:
                time.sleep(1.0)
            self.assertEqual(self.player.opened(), expected)
        self.assert_no_browser_for(1.5, expected)

        state = self.player.state(process)
        self.assertEqual(state["page"]["title"], TITLE, "the start page is still shown")
        self.assertTrue(
            state["page"]["url"].startswith(self.site.host + "/client/"), state["page"]["url"]
        )
        self.assertEqual(state["dialogs"], [], "no box from the iframe")
        self.assertEqual(self.site.count(START_PATH), 1, "the start page loaded once")
        for path in ("/blank.html", "/popup.html", "/form.html"):
            self.assertEqual(self.site.count(path), 0, path + " was not loaded in the program")
        self.assert_nothing_written()
        self.stop_program(process)

        # The page's texts reach standard error with their controls made visible.
        output = self.debug_output()
        self.assertNotIn(b"\x1b", output)
        self.assertIn(b"hostile\\x1b[2j page", output.lower())


class OneClickOneWindow(WebPageTest):
    """A real click on a page whose handler opens 300 windows, clicks five
    links and moves the page 20 times: one address reaches the browser, the
    first the handler asked for; the next click, a second later, one more."""

    def handler_done(self, clicks):
        """The page says the handler ran, and the last window and the last
        move it asked for have been decided (the debug lines name them)."""

        def done(state):
            if state["page"]["title"] != "clicked %d" % clicks:
                return False
            output = self.debug_output()
            last_window = ("%s/w%d.html" % (self.site.other_host, FLOOD_WINDOWS - 1)).encode()
            last_move = ("%s/m%d.html" % (self.site.other_host, FLOOD_MOVES - 1)).encode()
            return output.count(last_window) >= clicks and output.count(last_move) >= clicks

        return done

    def test_a_click_whose_handler_floods_opens_one_window(self):
        self.site.start = "flood"
        process, _ = self.start_page()
        state = self.wait(process, lambda s: s["page"]["title"] == "flood page", "the flood page")
        x, y, w, hgt = state["page"]["rect"]
        first = self.site.other_host + "/w0.html"

        seen_at = 0.0
        for clicks in (1, 2):
            self.wait_out_the_opening_gap(seen_at)
            h.click_at(self.x.display, x + w // 2, y + hgt // 2)
            self.wait(process, self.handler_done(clicks), "click %d's handler decided" % clicks, 60)
            h.wait_for(lambda: len(self.player.opened()) >= clicks, 10, what="the browser")
            seen_at = time.monotonic()
            self.assertEqual(self.player.opened(), [first] * clicks)

        output = self.debug_output()
        refused = output.count(b"is not opened: one address per press")
        self.assertGreaterEqual(refused, 2 * (FLOOD_WINDOWS - 1), "the other windows were refused")
        state = self.player.state(process)
        self.assertTrue(
            state["page"]["url"].startswith(self.site.host + START_PATH), state["page"]["url"]
        )
        with self.site.lock:
            asked_of_other = [
                path for path in self.site.requests if path.startswith(("/w", "/m", "/l"))
            ]
        self.assertEqual(asked_of_other, [], "nothing of the handler's loaded in the program")
        self.assert_nothing_written()
        self.stop_program(process)
        self.assertEqual(self.player.opened(), [first] * 2)


class StartPageRedirectsOrDownloads(WebPageTest):
    def test_a_redirect_is_followed_once_in_the_view(self):
        self.site.start = "redirect"
        process, _ = self.start_page()
        self.wait(process, lambda s: s["page"]["title"] == "landing.shtml", "the redirect's page")
        self.assert_no_browser_for(2.0, [])
        self.assertEqual(self.site.count(START_PATH), 1, "no reload loop")
        self.assertEqual(self.site.count("/client/landing.shtml"), 1)
        self.stop_program(process)

    def test_a_start_page_that_is_a_download_is_not_written(self):
        self.site.start = "download"
        process, _ = self.start_page()
        self.wait(process, lambda s: s["page"]["title"] == "页面无法打开", "the notice in its place")
        self.assert_no_browser_for(1.0, [])
        self.assertEqual(self.site.count(START_PATH), 1)
        self.assert_nothing_written()
        self.stop_program(process)


if __name__ == "__main__":
    unittest.main()
