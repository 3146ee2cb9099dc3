#!/usr/bin/env python3
"""The main job: a sample game served by the local stand-in of the
publisher's servers, a program folder built around it, and ferrovane-cli
downloading every file and starting the installer; then a second run that
finds everything complete.

    demo.py <build/bin> <work folder>
"""

import os
import shutil
import subprocess
import sys

import samplegame

MiB = 1 << 20
# About 20 MiB: each file starts at the program's own 1000 KB/s limit, so the
# first run takes some twenty seconds, as it would for a player.
GAME = [("ferrovane-data1.pak", 9 * MiB), ("ferrovane-data2.pak", 7 * MiB),
        ("ferrovane-music.pak", 4 * MiB), ("ferrovane-readme.txt", 4096)]


def run_cli(program, downloads, env):
    command = [os.path.join(program, "ferrovane-cli"), "--dir", downloads]
    print("$ " + " ".join(command), flush=True)
    return subprocess.run(command, env=env).returncode


def has_display():
    """A display the windowed program can open (X or Wayland)."""
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        return False
    if os.environ.get("WAYLAND_DISPLAY"):
        return True
    probe = shutil.which("xdpyinfo")
    if not probe:
        return True
    return subprocess.run([probe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def serve_pages():
    """The publisher's pages (tools/publisher/www) on 127.0.0.1."""
    import functools
    import http.server
    import threading
    www = os.path.join(samplegame.SOURCE, "tools", "publisher", "www")

    class Quiet(http.server.SimpleHTTPRequestHandler):
        extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                              **{".shtml": "text/html; charset=utf-8"})

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=www))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_window(program, downloads, env, page_host):
    command = [os.path.join(program, "ferrovane"), "--dir", downloads, "--page-host", page_host]
    print("$ " + " ".join(command), flush=True)
    print("   press the download button; when the download is complete, close the window", flush=True)
    return subprocess.run(command, env=env).returncode


def main():
    build_bin, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    windowed = has_display() and os.path.exists(os.path.join(build_bin, "ferrovane"))
    print("== " + ("a display is there: the windowed program, ferrovane" if windowed else
                   "no display: the terminal program, ferrovane-cli"), flush=True)
    shutil.rmtree(work, ignore_errors=True)
    served, program = os.path.join(work, "served"), os.path.join(work, "program")
    downloads = os.path.join(work, "downloads")
    env = samplegame.isolated_environment(os.path.join(work, "runtime"))

    print("== making the sample game (%d files)" % (len(GAME) + 1), flush=True)
    tasks = samplegame.make_files(served, GAME)
    with samplegame.FileServer(served) as server:
        print("== local file server on 127.0.0.1:%d" % server.port, flush=True)
        samplegame.make_program_folder(program, build_bin, samplegame.manifest(server, tasks))
        print("== program folder %s" % program, flush=True)

        if windowed:
            shutil.copy2(os.path.join(build_bin, "ferrovane"), os.path.join(program, "ferrovane"))
            shutil.copytree(os.path.join(build_bin, "skin"), os.path.join(program, "skin"), dirs_exist_ok=True)
            pages = serve_pages()
            page_host = "http://127.0.0.1:%d" % pages.server_address[1]
            print("== the publisher's page on " + page_host, flush=True)
            try:
                print("\n== first run: download everything", flush=True)
                first = run_window(program, downloads, env, page_host)
                print("\n== second run: the complete state (close the window to end)", flush=True)
                second = run_window(program, downloads, env, page_host)
            finally:
                pages.shutdown()
                pages.server_close()
        else:
            print("\n== first run: download everything", flush=True)
            first = run_cli(program, downloads, env)
            print("\n== second run: nothing left to do", flush=True)
            second = run_cli(program, downloads, env)

    # A window closed before the end leaves files missing: counted, not a crash.
    bad = [name for name, _, md5, _ in tasks
           if not os.path.exists(os.path.join(downloads, name))
           or samplegame.md5_of(os.path.join(downloads, name)) != md5]
    log = os.path.join(downloads, samplegame.INSTALLER_LOG)
    installer_runs = open(log).read().splitlines() if os.path.exists(log) else []
    print("\n== result")
    print("files with the right MD5: %d of %d" % (len(tasks) - len(bad), len(tasks)))
    print("installer runs: %d %s" % (len(installer_runs), installer_runs))
    print("exit codes: first %d, second %d" % (first, second))
    ok = first == 0 and second == 0 and not bad and len(installer_runs) == 1
    print("demo " + ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
