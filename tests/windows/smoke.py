#!/usr/bin/env python3
"""Smoke test of the real corvelanter.exe under wine.

Starts the program as a user would (on a free loopback port, without a browser),
reads its banner, pushes a streamed answer, follows the event stream, reads the
board, checks that a second copy cannot take the same port (and points to the
first), and stops it with
Ctrl+C (SIGINT, which wine delivers to the console handler), once with a display
page still following and once with nothing open. Every wait is bounded.

Usage: smoke.py path/to/corvelanter.exe   (WINEPREFIX etc. from the environment;
the wine command from $CORVELANTER_WINE, default "wine").
"""

import http.client
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

# wine's first start in a prefix sets up its services; later starts take a second.
START_BOUND = 60
# Replies and events come at once; the bound only keeps a fault from hanging CI.
IO_BOUND = 15
# The shutdown waits at most 5 seconds for open requests, plus wine's own exit.
STOP_BOUND = 30

# The version's one source is project() in CMakeLists.txt.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
    VERSION = re.search(r"^project\(corvelanter VERSION ([0-9.]+)", f.read(), re.M).group(1)
# The zone the program is run in: time stamps must carry its offset.
ZONE, ZONE_OFFSET = "Asia/Shanghai", "+08:00"
LOG_PREFIX = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


class Failure(Exception):
    pass


def check(cond, what, detail=""):
    if not cond:
        raise Failure(what + (f"\n{detail}" if detail else ""))


class Program:
    """The .exe under wine, with its standard output and error collected."""

    def __init__(self, exe, *args):
        wine = os.environ.get("CORVELANTER_WINE", "wine")
        env = dict(os.environ, TZ=ZONE)
        self.proc = subprocess.Popen([wine, exe, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.out = bytearray()
        self.err = bytearray()
        self.changed = threading.Condition()
        self.readers = [threading.Thread(target=self._pump, args=(self.proc.stdout, self.out), daemon=True),
                        threading.Thread(target=self._pump, args=(self.proc.stderr, self.err), daemon=True)]
        for r in self.readers:
            r.start()

    def _pump(self, pipe, into):
        while True:
            data = os.read(pipe.fileno(), 65536)
            with self.changed:
                if data:
                    into.extend(data)
                self.changed.notify_all()
            if not data:
                return

    def wait_for(self, which, pattern, bound):
        """Waits until stdout or stderr (decoded) matches pattern; the match or None."""
        deadline = time.monotonic() + bound
        with self.changed:
            while True:
                text = bytes(self.out if which == "out" else self.err).decode("utf-8", "replace")
                m = re.search(pattern, text)
                left = deadline - time.monotonic()
                if m or left <= 0 or self.proc.poll() is not None and not self._reading():
                    return m
                self.changed.wait(min(left, 0.5))

    def _reading(self):
        return any(r.is_alive() for r in self.readers)

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def wait(self, bound):
        """The exit status; a program still running after the bound is killed and fails."""
        try:
            status = self.proc.wait(bound)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
            raise Failure(f"still running {bound} s after it should have ended\nstderr: {self.stderr()}")
        for r in self.readers:
            r.join(IO_BOUND)
        return status

    def stdout(self):
        return bytes(self.out).decode("utf-8")  # the banner must be valid UTF-8

    def stderr(self):
        return bytes(self.err).decode("utf-8")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)


def request(port, method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=IO_BOUND)
    try:
        data = None if body is None else json.dumps(body, ensure_ascii=False).encode()
        conn.request(method, path, body=data, headers={"Content-Type": "application/json"})
        res = conn.getresponse()
        return res.status, res.read().decode("utf-8")
    finally:
        conn.close()


class Follower:
    """A display page's event stream: GET /api/events, read event by event."""

    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=IO_BOUND)
        self.conn.request("GET", "/api/events")
        self.res = self.conn.getresponse()
        check(self.res.status == 200, f"events answered {self.res.status}")
        check(self.res.getheader("Content-Type", "").startswith("text/event-stream"), "events content type",
              self.res.getheader("Content-Type"))

    def next_state(self):
        """The data of the next state event (pings are skipped)."""
        lines = []
        while True:
            line = self.res.readline().decode("utf-8")
            check(line != "", "the event stream ended")
            if line != "\n":
                lines.append(line)
                continue
            if lines and lines[0] == "event: state\n":
                check(len(lines) == 2 and lines[1].startswith("data: "), "state event form", "".join(lines))
                return lines[1][len("data: "):-1]
            lines = []

    def close(self):
        self.conn.close()


def banner_port(prog):
    end = "====================================================\n"
    m = prog.wait_for("out", " 提示: 面试助手会推送到 http://<ip>:<port>/api/push\n" + end, START_BOUND)
    check(m is not None, "no banner", f"stdout: {bytes(prog.out)!r}\nstderr: {bytes(prog.err)!r}")
    out = prog.stdout()
    check("\r" not in out, "banner lines end in a bare line feed", repr(out))
    lines = out.splitlines()
    port_m = re.fullmatch(r" 版本: (\S+)  监听端口: (\d+)", lines[1])
    check(port_m is not None and port_m.group(1) == VERSION, "version line", lines[1])
    port = int(port_m.group(2))
    check(lines[0] == "==================== corvelanter ====================", "opening rule", lines[0])
    check(lines[2] == f" 本机显示页: http://127.0.0.1:{port}/", "local page line", lines[2])
    check(lines[-2:] == [" 提示: 面试助手会推送到 http://<ip>:<port>/api/push", end[:-1]], "closing lines", out)
    lan = lines[3:-2]
    if lan == [" 未找到局域网 IPv4 地址，请检查网络连接"]:
        urls = []
    elif lan[:1] == [" 只监听本机回环地址：只有这台电脑上的程序能连接，局域网里的其他电脑连不上"]:
        # A loopback listener offers its loopback URL alone, no LAN address.
        urls = [f"http://127.0.0.1:{port}"]
        check(lan[1:] == [f" 本机地址(填到同一台电脑上的面试助手“双机位”里): {urls[0]}"], "loopback address line", lan)
    else:
        urls = []
        for line in lan:
            m = re.fullmatch(r" 局域网显示页\(填到面试助手“双机位”里\): (http://\d+\.\d+\.\d+\.\d+:(\d+))", line)
            check(m is not None and int(m.group(2)) == port, "LAN page line", line)
            urls.append(m.group(1))
        check(urls == sorted(set(urls)), "LAN pages sorted as text, without duplicates", urls)
    return port, urls


def stop_lines(*middle):
    lines = ["收到退出信号，正在关闭 corvelanter \\.\\.\\.", *middle, "corvelanter stopped"]
    return "".join(LOG_PREFIX + line + "\n" for line in lines)


def test_version(exe):
    prog = Program(exe, "-version", "-addr", "127.0.0.1:1")
    status = prog.wait(START_BOUND)
    check(status == 0 and prog.stdout() == f"corvelanter {VERSION}\n" and prog.stderr() == "",
          "-version prints one line and ends", f"status {status}, stdout {prog.stdout()!r}, stderr {prog.stderr()!r}")


def test_serve_follow_and_stop_with_a_page_open(exe):
    prog = Program(exe, "-addr", "127.0.0.1:0", "-open=false")
    try:
        port, urls = banner_port(prog)

        status, body = request(port, "GET", "/api/health")
        health = json.loads(body)
        check(status == 200 and health["ok"] and health["version"] == VERSION, "health", body)
        check(health["addresses"] == urls, "health lists the addresses the banner shows", body)

        page = Follower(port)
        first = json.loads(page.next_state())
        check(first["items"] == [] and first["accepting"] is True, "the first event is the empty board", first)

        status, body = request(port, "POST", "/api/push", {"id": "q-7", "question": "讲讲 TCP 握手",
                                                           "answer": "三次", "streaming": True})
        reply = json.loads(body)
        check(status == 200 and reply["ok"] and reply["accepted"] and not reply["updated"], "push accepted", body)
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?" + re.escape(ZONE_OFFSET),
                           reply["receivedAt"]) is not None, f"receivedAt in local time ({ZONE})", body)
        event = json.loads(page.next_state())
        check([(i["id"], i["answer"], i.get("streaming", False)) for i in event["items"]] == [("q-7", "三次", True)],
              "the push reaches the follower", event)

        status, body = request(port, "POST", "/api/push",
                               {"id": "q-7", "answer": "三次握手：SYN、SYN-ACK、ACK。", "streaming": False})
        check(status == 200 and json.loads(body)["updated"], "the same id updates the item", body)
        last = page.next_state()
        event = json.loads(last)
        check([(i["question"], i["answer"], i.get("streaming", False)) for i in event["items"]] ==
              [("讲讲 TCP 握手", "三次握手：SYN、SYN-ACK、ACK。", False)], "the update reaches the follower", event)

        status, body = request(port, "GET", "/api/state")
        check(status == 200 and body == last + "\n", "the board reads as the last event carried it",
              f"{body!r}\n{last!r}")

        # A second copy on the same port must report it taken, not share it, and
        # say that corvelanter already runs there. Its output goes to pipes, so
        # the console is not its own and it must not wait for Enter.
        second = Program(exe, "-addr", f"127.0.0.1:{port}", "-open=false")
        status = second.wait(START_BOUND)
        check(status == 1 and second.stdout() == "", "a second copy on the same port ends with status 1",
              f"status {status}, stdout {second.stdout()!r}")
        check(re.fullmatch(LOG_PREFIX + re.escape(f"监听 127.0.0.1:{port} 失败: ") + r".+\n" +
                           LOG_PREFIX + re.escape(f"corvelanter 已在运行，显示页: http://127.0.0.1:{port}/") + "\n" +
                           LOG_PREFIX + re.escape("它没有设访问口令：能连到这个端口的电脑都可以推送、清屏和读取全部问答") + "\n",
                           second.stderr()) is not None,
              "the listen failure is logged and the running copy named", second.stderr())

        # Ctrl+C with a page following: the stream is ended and the program stops
        # without waiting out its deadline.
        prog.interrupt()
        check(prog.wait_for("err", "正在关闭 corvelanter", IO_BOUND) is not None, "shutdown begins", prog.stderr())
        status = prog.wait(STOP_BOUND)
        page.close()
        check(status == 0, "exit status 0 after Ctrl+C", f"status {status}\nstderr: {prog.stderr()}")
        check(re.fullmatch(stop_lines(), prog.stderr()) is not None,
              "the two shutdown lines, no deadline passed", prog.stderr())
    finally:
        prog.kill()


def test_stop_with_nothing_open(exe):
    prog = Program(exe, "-addr", "127.0.0.1:0", "-open=false")
    try:
        port, _ = banner_port(prog)
        status, body = request(port, "POST", "/api/push", {"answer": "资源获取即初始化"})
        check(status == 200 and json.loads(body)["accepted"], "push accepted", body)
        prog.interrupt()
        status = prog.wait(STOP_BOUND)
        check(status == 0, "exit status 0 after Ctrl+C", f"status {status}\nstderr: {prog.stderr()}")
        check(re.fullmatch(stop_lines(), prog.stderr()) is not None, "the two shutdown lines", prog.stderr())
    finally:
        prog.kill()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    exe = sys.argv[1]
    tests = [test_version, test_serve_follow_and_stop_with_a_page_open, test_stop_with_nothing_open]
    failed = 0
    for test in tests:
        name = test.__name__[len("test_"):].replace("_", " ")
        try:
            test(exe)
            print(f"smoke: ok   {name}")
        except (Failure, OSError, ValueError, KeyError, http.client.HTTPException) as e:
            failed += 1
            print(f"smoke: FAIL {name}: {type(e).__name__}: {e}")
    print(f"smoke: {len(tests) - failed} of {len(tests)} passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
