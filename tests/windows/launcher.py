#!/usr/bin/env python3
"""The double-click launcher, corvelanter-token.cmd, under wine.

Lays out the launcher (with CR LF line ends, as the zip has it) beside the real
corvelanter.exe in a folder whose name holds a space and an "&", then runs it with
cmd.exe from another folder, as Explorer does on a double-click (cmd /c, the file by
its full path), with options for a free loopback port and no browser. The program
must come up on that port asking for an access token (-token=auto): a request
without one is refused with 401. Then, with the program missing beside it (run
from inside the zip, unextracted), the launcher must say to extract the zip.

Usage: launcher.py path/to/corvelanter.exe   (WINEPREFIX etc. from the environment;
the wine command from $CORVELANTER_WINE, default "wine").
"""

import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LAUNCHER = os.path.join(ROOT, "packaging", "corvelanter-token.cmd")
# wine's first start in a prefix sets up its services; later starts take a second.
START_BOUND = 60
IO_BOUND = 10
WINE = os.environ.get("CORVELANTER_WINE", "wine")


class Failure(Exception):
    pass


def check(cond, what, detail=""):
    if not cond:
        raise Failure(what + (f"\n{detail}" if detail else ""))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path):
    """The path as wine's Z: drive shows the Unix file system."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_launcher(folder, *args):
    """cmd /c with the launcher by its full path, from another folder; `call` keeps
    cmd.exe from taking the quotes wine puts around a path with spaces for its own.
    Returns cmd.exe's status and output once it ends (the launcher ends once it has
    started the program). The output goes through a file, not a pipe: the program
    started from it may hold the handles on, and a pipe would stay open with it."""
    with tempfile.TemporaryFile() as out:
        ran = subprocess.run([WINE, "cmd", "/c", "call", windows_path(os.path.join(folder, "corvelanter-token.cmd")),
                              *args], cwd=tempfile.gettempdir(), stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT, timeout=START_BOUND)
        out.seek(0)
        return ran.returncode, out.read().decode(errors="replace")


def health(port):
    """The status and JSON of GET /api/health without a token, or None while nothing answers."""
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=IO_BOUND)
        conn.request("GET", "/api/health")
        response = conn.getresponse()
        return response.status, json.loads(response.read())
    except OSError:
        return None


def stop_program():
    # The program runs in a console of its own, outside this process tree; only this
    # test's program runs in the prefix now.
    subprocess.run([WINE, "taskkill", "/F", "/IM", "corvelanter.exe"], capture_output=True, timeout=START_BOUND)


def starts_program_with_a_token(exe, work):
    folder = os.path.join(work, "corvelanter 1.1 & tools")
    os.makedirs(folder)
    shutil.copy(exe, os.path.join(folder, "corvelanter.exe"))
    with open(LAUNCHER, "rb") as f:
        text = f.read()
    with open(os.path.join(folder, "corvelanter-token.cmd"), "wb") as f:
        f.write(text.replace(b"\n", b"\r\n"))
    port = free_port()
    try:
        status, out = run_launcher(folder, "-addr", f"127.0.0.1:{port}", "-open=false")
        check(status == 0, "the launcher failed", out)
        deadline = time.monotonic() + START_BOUND
        answer = health(port)
        while answer is None and time.monotonic() < deadline:
            time.sleep(0.2)
            answer = health(port)
        check(answer is not None, f"nothing answers on port {port}: the program did not start")
        status, body = answer
        check(status == 401 and body == {"ok": False, "error": "需要访问口令"},
              "the program started without a token", f"{status} {body}")
    finally:
        stop_program()


def says_to_extract_without_the_program(work):
    folder = os.path.join(work, "opened in the zip & not extracted")
    os.makedirs(folder)
    with open(LAUNCHER, "rb") as f:
        text = f.read()
    with open(os.path.join(folder, "corvelanter-token.cmd"), "wb") as f:
        f.write(text.replace(b"\n", b"\r\n"))
    # The launcher waits for a key (pause) so that a double-clicked window stays;
    # its standard input here is empty, which ends the wait.
    status, out = run_launcher(folder)
    check(status == 1, "the launcher did not fail without the program", out)
    check("Extract the whole zip" in out, "the launcher did not say to extract the zip", out)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="corvelanter-launcher-")
    try:
        starts_program_with_a_token(exe, work)
        says_to_extract_without_the_program(work)
    except Failure as failure:
        print(f"launcher test failed: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("launcher test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
