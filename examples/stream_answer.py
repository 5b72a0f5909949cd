#!/usr/bin/env python3
"""Streams one answer to corvelanter the way an interview assistant does.

    python3 stream_answer.py http://192.168.1.5:10087

It pushes the question, then the answer in growing pieces under one id (each
push carries the whole answer so far), and ends with "streaming": false.
It stops with a message when the display is paused or cannot be reached.
Python 3.8 or newer, standard library only. See docs/api.md for the API.
"""

import json
import sys
import time
import urllib.error
import urllib.request

QUESTION = "讲讲 TCP 的三次握手"
ANSWER = (
    "## 三次握手\n\n"
    "1. 客户端发送 **SYN**，带上自己的初始序号。\n"
    "2. 服务端回复 **SYN-ACK**：确认客户端的序号，并带上自己的初始序号。\n"
    "3. 客户端再发 **ACK**，确认服务端的序号，连接建立。\n\n"
    "为什么是三次：双方都要确认*对方能收到自己的序号*，两次不够，四次多余。\n\n"
    "```text\nclient -> SYN      -> server\nclient <- SYN-ACK  <- server\nclient -> ACK      -> server\n```\n"
)
# Pieces of the answer as a generator would produce them; pushes are paced so
# that the display redraws at most about ten times a second.
PIECE_CHARS = 24
PUSH_INTERVAL_S = 0.1
TIMEOUT_S = 5


class Stop(Exception):
    """The display will not show this answer; the message says why."""


def push(base_url, item):
    body = json.dumps(item, ensure_ascii=False).encode("utf-8")
    request = urllib.request.Request(
        base_url + "/api/push", data=body, method="POST",
        headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT_S) as response:
            reply = json.load(response)
    except urllib.error.HTTPError as error:
        # A 400 carries {"ok":false,"error":"..."}: a fault in what we sent.
        detail = error.read().decode("utf-8", "replace").strip()
        raise Stop("显示端拒绝了推送 (HTTP %d): %s" % (error.code, detail)) from None
    except (urllib.error.URLError, OSError) as error:
        reason = getattr(error, "reason", error)
        raise Stop("无法连接显示端 %s: %s" % (base_url, reason)) from None
    if not reply.get("ok"):
        # "paused" (accepting is off at the display), "cleared", or anything newer:
        # the item is not shown, and pushing it again will not change that.
        raise Stop("显示端没有接收 (%s): %s" % (reply.get("reason"), reply.get("message")))
    return reply


def stream_answer(base_url, item_id):
    # The question goes with the first push; later pushes may leave it out.
    push(base_url, {"id": item_id, "question": QUESTION, "answer": "…", "streaming": True})
    for end in range(PIECE_CHARS, len(ANSWER), PIECE_CHARS):
        time.sleep(PUSH_INTERVAL_S)
        push(base_url, {"id": item_id, "answer": ANSWER[:end], "streaming": True})
    time.sleep(PUSH_INTERVAL_S)
    return push(base_url, {"id": item_id, "answer": ANSWER, "streaming": False})


def main(argv):
    if len(argv) != 2:
        print("usage: stream_answer.py BASE_URL   (e.g. http://127.0.0.1:10087)", file=sys.stderr)
        return 2
    base_url = argv[1].rstrip("/")
    item_id = "example-py-%d" % int(time.time() * 1000)
    try:
        reply = stream_answer(base_url, item_id)
    except Stop as stop:
        print(stop, file=sys.stderr)
        return 1
    print("已推送 %s（第 %d 条）" % (item_id, reply["sequence"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
