#!/usr/bin/env python3
"""The main job: a sample game served by the local stand-in of the
publisher's servers, a program folder built around it, and ferrovane-cli
downloading every file and starting the installer; then a second run that
finds everything complete.

    demo.py <build/bin> <work folder>
"""

import json
import os
import shutil
import subprocess
import sys

import samplegame

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "publisher"))
import standin  # noqa: E402

SCENARIO = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "publisher", "scenarios", "speedup.json"
)


def policy_log_lines(program):
    """The report module's decisions, from the program's log."""
    lines = []
    logs = os.path.join(program, "Logs")
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        path = os.path.join(logs, name)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                lines += [line.rstrip() for line in f if "Apply speedup policy" in line]
    return lines


MiB = 1 << 20
# About 20 MiB. The stand-in's scenario grants 800 KB/s on the IP policy:
# the first run takes some 25 seconds, long enough to watch the progress,
# pause and continue, and the verifying of each file.
GAME = [
    ("ferrovane-data1.pak", 9 * MiB),
    ("ferrovane-data2.pak", 7 * MiB),
    ("ferrovane-music.pak", 4 * MiB),
    ("ferrovane-readme.txt", 4096),
]


def run_cli(program, downloads, env):
    command = [os.path.join(program, "ferrovane-cli"), "--dir", downloads]
    print("$ " + " ".join(command), flush=True)
    return subprocess.run(command, env=env).returncode


# Sign-in: the stand-in's sign-in services with one player account; the demo
# signs in once with --remember --auto, so both runs sign in by themselves and
# the installer gets "/uin 10001".
DEMO_ACCOUNT = {
    "account": "demo",
    "uin": "10001",
    "password": "demo-password",
    "nick": "Demo Player",
}


def start_sign_in(build_bin, program, work, env, ports):
    """Points the player's sso.conf at the stand-in's sign-in services and
    signs in; returns the login's exit code."""
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    env["XDG_DATA_HOME"] = os.path.join(work, "data")
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "ferrovane"), exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "ferrovane", "sso.conf"), "w") as f:
        f.write(
            "LoginUrl=http://127.0.0.1:%d/sso/login\nFlagServerHost=127.0.0.1\nFlagServerPort=%d\n"
            % (ports["sso_http"], ports["sso_flags"])
        )
    shutil.copy2(
        os.path.join(build_bin, "libVantorSSO.so"), os.path.join(program, "libVantorSSO.so")
    )
    command = [os.path.join(program, "ferrovane-cli"), "login", "demo", "--remember", "--auto"]
    print("$ " + " ".join(command) + "   (password from standard input)", flush=True)
    login = subprocess.run(command, env=env, input=DEMO_ACCOUNT["password"] + "\n", text=True)
    return login.returncode


def has_display():
    """A display the windowed program can open (X or Wayland)."""
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        return False
    if os.environ.get("WAYLAND_DISPLAY"):
        return True
    probe = shutil.which("xdpyinfo")
    if not probe:
        return True
    return (
        subprocess.run([probe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        == 0
    )


def run_window(program, downloads, env, page_host):
    command = [os.path.join(program, "ferrovane"), "--dir", downloads, "--page-host", page_host]
    print("$ " + " ".join(command), flush=True)
    print(
        "   press the download button; when the download is complete, close the window", flush=True
    )
    return subprocess.run(command, env=env).returncode


def main():
    build_bin, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    windowed = has_display() and os.path.exists(os.path.join(build_bin, "ferrovane-probed"))
    print(
        "== "
        + (
            "a display is there: the windowed program, ferrovane"
            if windowed
            else "no display: the terminal program, ferrovane-cli"
        ),
        flush=True,
    )
    shutil.rmtree(work, ignore_errors=True)
    served, program = os.path.join(work, "served"), os.path.join(work, "program")
    downloads = os.path.join(work, "downloads")
    env = samplegame.isolated_environment(os.path.join(work, "runtime"))

    print("== making the sample game (%d files)" % (len(GAME) + 1), flush=True)
    tasks = samplegame.make_files(served, GAME)
    with open(SCENARIO) as f:
        scenario = json.load(f)
    scenario["sso"] = {"accounts": [DEMO_ACCOUNT]}
    with samplegame.FileServer(served) as server, standin.PublisherProcess(scenario) as publisher:
        print("== local file server on 127.0.0.1:%d" % server.port, flush=True)
        print(
            "== publisher stand-in on 127.0.0.1:%d (scenario %s)"
            % (publisher.ports["http"], os.path.basename(SCENARIO)),
            flush=True,
        )
        env = standin.qos_environment(env, publisher)
        manifest = samplegame.manifest(server, tasks)
        manifest["common"].update(standin.policy_settings(publisher.ports["http"]))
        # The test builds of the programs: they report to the stand-in.
        samplegame.make_program_folder(program, build_bin, manifest, cli=samplegame.STANDIN_CLI)
        print("== program folder %s" % program, flush=True)

        print("\n== sign in (remembered, automatic from now on)", flush=True)
        login = start_sign_in(build_bin, program, work, env, publisher.ports)
        if windowed:
            shutil.copy2(
                os.path.join(build_bin, "ferrovane-probed"), os.path.join(program, "ferrovane")
            )
            shutil.copytree(
                os.path.join(build_bin, "skin"), os.path.join(program, "skin"), dirs_exist_ok=True
            )
            # The publisher stand-in also serves the publisher's pages (tools/publisher/www).
            page_host = "http://127.0.0.1:%d" % publisher.ports["http"]
            print("== the publisher's page on " + page_host, flush=True)
            print("\n== first run: download everything", flush=True)
            first = run_window(program, downloads, env, page_host)
            print("\n== second run: the complete state (close the window to end)", flush=True)
            second = run_window(program, downloads, env, page_host)
        else:
            print("\n== first run: download everything", flush=True)
            first = run_cli(program, downloads, env)
            print("\n== second run: nothing left to do", flush=True)
            second = run_cli(program, downloads, env)

    # A window closed before the end leaves files missing: counted, not a crash.
    bad = [
        name
        for name, _, md5, _ in tasks
        if not os.path.exists(os.path.join(downloads, name))
        or samplegame.md5_of(os.path.join(downloads, name)) != md5
    ]
    log = os.path.join(downloads, samplegame.INSTALLER_LOG)
    installer_runs = open(log).read().splitlines() if os.path.exists(log) else []
    print("\n== result")
    print("files with the right MD5: %d of %d" % (len(tasks) - len(bad), len(tasks)))
    print("installer runs: %d %s" % (len(installer_runs), installer_runs))
    print("exit codes: sign-in %d, first %d, second %d" % (login, first, second))
    applied = policy_log_lines(program)
    print("policy applied (log): %s" % (applied[-1] if applied else "none"))
    # The installer starts by itself once; in the window the complete state's
    # install button may start it again.
    installer_ok = len(installer_runs) >= 1 if windowed else len(installer_runs) == 1
    ok = (
        login == 0
        and first == 0
        and second == 0
        and not bad
        and installer_ok
        and any("(ip-" in line for line in applied)
    )
    print("demo " + ("passed" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
