"""A sample game and a program folder around it, for the demo, the
end-to-end tests and the benchmarks.

The game is a few files of random bytes plus an installer script that
records the arguments it was started with. The program folder is what a
player's machine holds: ferrovane-cli, libNimbraDL.so, Database/conf.db
(built by ferrovane-confpack from a manifest that points at the local file
server) and Logs/.
"""

import atexit
import hashlib
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
FILESERVER = os.path.join(SOURCE, "tools", "fileserver", "fileserver.py")

INSTALLER_NAME = "install.sh"
INSTALLER_LOG = "installer-args.txt"
# The program starts the installer from the very descriptor it verified, in
# the installer's own folder: a script finds its folder as its working
# folder ($0 names the descriptor, /dev/fd/3).
INSTALLER_SCRIPT = (
    """#!/bin/sh
# The sample game's installer: notes how it was started, one line a run.
log="$PWD/%s"
printf '%%s' "$1" >> "$log"
shift
for argument in "$@"; do printf ' %%s' "$argument" >> "$log"; done
printf '\\n' >> "$log"
echo "sample installer started with: $*"
"""
    % INSTALLER_LOG
)


def installer_runs(folder, expected=0, log_name=INSTALLER_LOG, grace=0.0):
    """The lines an installer wrote into its log in `folder`, one a run. It is
    started, not waited for: wait up to 10 s for `expected` runs, or `grace`
    seconds when none is expected (to see one that should not have come)."""
    log = os.path.join(folder, log_name)
    deadline = time.monotonic() + (10 if expected else grace)
    while True:
        runs = []
        if os.path.exists(log):
            with open(log) as f:
                runs = f.read().splitlines()
        if len(runs) >= expected or time.monotonic() >= deadline:
            return runs
        time.sleep(0.05)


def flip_middle_byte(path):
    """Damages a file in place: its middle byte inverted, its size kept."""
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0xFF]))


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def write_random_file(path, size, seed):
    """Writes `size` pseudo-random bytes, quickly (a repeated random block
    varied per MiB so that no two MiB are alike)."""
    block = hashlib.sha256(str(seed).encode()).digest() * 32768  # 1 MiB
    with open(path, "wb") as f:
        written = 0
        index = 0
        while written < size:
            prefix = index.to_bytes(8, "little") + seed.to_bytes(8, "little")
            chunk = (prefix + block[16:])[: min(len(block), size - written)]
            f.write(chunk)
            written += len(chunk)
            index += 1


def make_files(served, files, installer_script=INSTALLER_SCRIPT):
    """files: list of (name, size). Adds the installer (installer_script, the
    sample's by default). Returns the task list [(name, size, md5, file_type)]
    in download order."""
    os.makedirs(served, exist_ok=True)
    tasks = []
    for seed, (name, size) in enumerate(files, start=1):
        path = os.path.join(served, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)  # a save name with sub-folders
        write_random_file(path, size, seed)
        tasks.append((name, size, md5_of(path), 0))
    installer = os.path.join(served, INSTALLER_NAME)
    with open(installer, "w") as f:
        f.write(installer_script)
    tasks.append((INSTALLER_NAME, os.path.getsize(installer), md5_of(installer), 1))
    return tasks


# Servers still running when the test process ends: a test that failed
# before it could stop its own (a setUp that raised skips tearDown) must not
# leave one holding the test's output open, which keeps CTest waiting to its
# time-out.
_running_servers = set()


@atexit.register
def _stop_leftover_servers():
    for server in list(_running_servers):
        server.stop()


class FileServer:
    """tools/fileserver serving a folder on 127.0.0.1; stop() ends it (and
    the test process's end, if nothing else did)."""

    def __init__(self, root, port=0, tls=None):
        """port 0: any free port; another: that one (a server started again).
        tls: certificate files (tools/publisher/testca.py) to serve HTTPS."""
        command = [sys.executable, FILESERVER, "--root", root, "--port", str(port)]
        if tls:
            command += ["--tls-cert", tls["cert"], "--tls-key", tls["key"]]
        self.scheme = "https" if tls else "http"
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        _running_servers.add(self)
        line = self.process.stdout.readline().strip()
        if not line.startswith("listening "):
            self.stop()
            raise RuntimeError("file server did not start: %r" % line)
        self.port = int(line.rsplit(":", 1)[1])

    def url(self, path):
        return "%s://127.0.0.1:%d/%s" % (self.scheme, self.port, path.lstrip("/"))

    def stop(self):
        _running_servers.discard(self)
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def manifest(server, tasks, secret_id=7, package_type=1, query=""):
    return {
        "common": {
            "secret_id": secret_id,
            "package_type": package_type,
            "game_version": "1.0.0",
            "zel_version": "1.0",
            "file_folder": "FerrovaneGame",
        },
        "tasks": [
            {
                "url": server.url(name) + query,
                "save_name": name,
                "file_size": size,
                "md5": md5,
                "version_id": "1.0.0",
                "file_type": file_type,
            }
            for name, size, md5, file_type in tasks
        ],
    }


# The test build of ferrovane-cli: its QoS service and report timers come from
# the environment (standin.qos_environment), so it reports to a stand-in.
STANDIN_CLI = "ferrovane-cli-standin"


def make_program_folder(program, build_bin, manifest_json, keep_refused=False, cli="ferrovane-cli"):
    """Copies the programs and the engine (a copy, not a link: the program
    folder is where the executable really lies) and builds conf.db.
    keep_refused writes entries the program refuses at start, for tests of
    its own checks. cli=STANDIN_CLI puts the test build there, under the
    program's own name."""
    os.makedirs(program, exist_ok=True)
    for source, name in ((cli, "ferrovane-cli"), ("libNimbraDL.so", "libNimbraDL.so")):
        shutil.copy2(os.path.join(build_bin, source), os.path.join(program, name))
    # The message catalogues travel with the program folder (locale/).
    if os.path.isdir(os.path.join(build_bin, "locale")):
        shutil.copytree(
            os.path.join(build_bin, "locale"), os.path.join(program, "locale"), dirs_exist_ok=True
        )
    manifest_path = os.path.join(program, "manifest.json")
    with open(manifest_path, "w") as f:
        json.dump(manifest_json, f, indent=2)
    options = ["--keep-refused"] if keep_refused else []
    subprocess.run(
        [os.path.join(build_bin, "ferrovane-confpack"), "build", *options, manifest_path, program],
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL if keep_refused else None,
    )


def dump(build_bin, program):
    out = subprocess.run(
        [os.path.join(build_bin, "ferrovane-confpack"), "dump", program],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)


# Variables that choose the programs' language (with LANG).
LANGUAGE_VARIABLES = ("LANGUAGE", "LC_ALL", "LC_MESSAGES")


def isolated_environment(runtime_dir, lang="C.UTF-8"):
    """The environment of one player: a runtime folder of its own, so that
    programs of different tests never meet through the single-instance lock,
    and one language whatever the caller's shell says: LANG alone (C.UTF-8,
    the default, gives the design's Chinese; en_US.UTF-8 English)."""
    env = dict(os.environ)
    for name in LANGUAGE_VARIABLES:
        env.pop(name, None)
    env["LANG"] = lang
    env["XDG_RUNTIME_DIR"] = runtime_dir
    os.makedirs(runtime_dir, exist_ok=True)
    return env


# Crashes and core files ------------------------------------------------------------

# Run as root, a program and the probe of its memory both start without the
# capabilities that open any process's memory (CAP_SYS_PTRACE, and for reading
# CAP_SYS_ADMIN and CAP_PERFMON too) and with the same others: the kernel
# then lets the probe read only a process that did not set PR_SET_DUMPABLE 0
# (the probe's capabilities must also cover the target's).
UNTRACED = (
    ["setpriv", "--bounding-set=-sys_ptrace,-sys_admin,-perfmon", "--inh-caps=-all"]
    if os.geteuid() == 0
    else []
)


def memory_readable(pid):
    """True when a process of the same user may read the memory of `pid`
    (/proc/PID/environ), `pid` started with UNTRACED first: false once it set
    PR_SET_DUMPABLE 0, the flag that also keeps it out of core files."""
    reader = UNTRACED + ["head", "-c", "1", "/proc/%d/environ" % pid]
    return subprocess.run(reader, capture_output=True, timeout=10).returncode == 0


def wait_status(process):
    """The raw wait status of a Popen (the core-dump bit included)."""
    _, status = os.waitpid(process.pid, 0)
    process.returncode = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
    return status


def with_core_files():
    """preexec_fn: core files up to 16 MiB (bounded: a test writes little)."""
    resource.setrlimit(resource.RLIMIT_CORE, (16 << 20, 16 << 20))
