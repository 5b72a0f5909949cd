#!/usr/bin/env python3
"""Streams one answer to corvelanter the way an interview assistant does.

    python3 stream_answer.py http://192.168.1.5:10087
    python3 stream_answer.py http://192.168.1.5:10087/TOKEN     (display started with -token)

It checks that the display is there and accepting, then streams an answer from a
simulated model (tokens at an uneven pace) through CardPusher: the card is pushed
at most every 100 ms, and the newest text reaches it within 100 ms also while
the model pauses; it is always finished with "streaming": false, also when
generation fails. Copy CardPusher and check_health
into your assistant; everything else here stands in for your model.

Python 3.8 or newer, standard library only (an asyncio version on httpx:
stream_answer_httpx.py). See docs/api.md for the API.
"""

import argparse
import json
import random
import re
import sys
import threading
import time
import urllib.error
import urllib.parse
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
# What the card shows when generation broke off; the reader sees the answer is cut.
INTERRUPTED_NOTE = "\n\n（生成中断）"
# The display redraws the whole card on every push: about ten a second is as
# smooth as a reader can follow, and more costs the display dearly on a full board.
PUSH_INTERVAL_S = 0.1
TIMEOUT_S = 5


class Stop(Exception):
    """The display will not show this answer; the message says why."""


class Display:
    """The display's API at one base URL (with the token's path, if any)."""

    def __init__(self, base_url, timeout=TIMEOUT_S):
        # The page's address ends in "/": kept, "/api/push" after it would make
        # "//api/push", which the display answers with a redirect (307) that a POST
        # does not follow.
        self.base_url = base_url.rstrip("/")
        self.timeout = timeout
        # No proxy: one set for the internet must not stand between the assistant
        # and a display on the same network.
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def _request(self, path, body=None):
        data = None if body is None else json.dumps(body, ensure_ascii=False).encode("utf-8")
        request = urllib.request.Request(
            self.base_url + path, data=data, method="GET" if body is None else "POST",
            headers={"Content-Type": "application/json"})
        try:
            with self._opener.open(request, timeout=self.timeout) as response:
                return json.load(response)
        except urllib.error.HTTPError as error:
            # 400: a fault in what we sent; 401: the token is missing or wrong.
            # Both carry {"ok":false,"error":"..."}.
            detail = error.read().decode("utf-8", "replace").strip()
            try:
                detail = json.loads(detail)["error"]
            except (ValueError, KeyError, TypeError):
                pass
            raise Stop(refusal_message(self.base_url, error.code, detail)) from None
        except (urllib.error.URLError, OSError) as error:
            reason = getattr(error, "reason", error)
            raise Stop("无法连接显示端 %s: %s" % (self.base_url, reason)) from None

    def health(self):
        return self._request("/api/health")

    def push(self, item):
        return self._request("/api/push", item)


def refusal_message(base_url, status, detail):
    """What to tell the user of a refused request; for a 401, also what to type."""
    message = "显示端拒绝了请求 (HTTP %d): %s" % (status, detail)
    if status != 401:
        return message
    parts = urllib.parse.urlsplit(base_url)
    if parts.path.strip("/"):
        return message + ("\n地址里的访问口令不对（用 -token=auto 启动的显示端每次启动都换口令）："
                          "请输入控制台“局域网显示页”那一行现在的完整地址")
    return message + ("\n显示端设了访问口令：请在地址末尾加上 /<访问口令>，即输入控制台“局域网显示页”那一行的完整地址，"
                      "形如 %s://%s/<访问口令>" % (parts.scheme, parts.netloc))


def check_health(display):
    """Stops unless a corvelanter that accepts new questions answers at the address."""
    health = display.health()
    if health.get("app") != "corvelanter":
        raise Stop("%s 不是 corvelanter 显示端" % display.base_url)
    if not health.get("accepting"):
        # Keep the question in your own history; the pause is the display user's call.
        raise Stop("显示端没有接收 (paused): 显示端已暂停接收")
    return health


def start_timer(delay, callback):
    """Calls `callback` on a thread of its own after `delay` seconds, unless the
    returned timer is cancelled first."""
    timer = threading.Timer(delay, callback)
    timer.daemon = True  # a pending trailing push never keeps the program alive
    timer.start()
    return timer


class CardPusher:
    """Pushes one growing answer as one card.

    update(text) pushes the whole text so far, but at most once per interval:
    text that arrives sooner is pushed when the interval is over (a trailing
    push), so the display shows the newest text within one interval also while
    the model pauses. Pushes go one at a time, in order. finish(text) always
    pushes the final text with "streaming": false, so the caret stops. Once the
    display refuses the card (paused before it was created, or cleared while it
    streamed), nothing more is pushed and Stop is raised, by the call that pushed
    or, for a trailing push, by the next call. `clock` is a monotonic clock in
    seconds; `timer` starts the trailing push's timer (see start_timer).
    """

    def __init__(self, display, card_id, question, interval=PUSH_INTERVAL_S, clock=time.monotonic,
                 timer=start_timer):
        self.display = display
        self.card_id = card_id
        self.question = question
        self.interval = interval
        self.clock = clock
        self.timer = timer
        self.number = None  # the card's own number ("#7"), once the display made it
        self.refused = False
        self._pushed_at = None
        self._pending = None  # the newest text, not pushed yet
        self._timer = None  # the trailing push's timer
        self._timers = 0  # numbers the timers, so that a cancelled one that fires does nothing
        self._failure = None  # a trailing push's Stop, not yet raised
        self._lock = threading.Lock()  # one push at a time, in order

    def update(self, text):
        with self._lock:
            self._raise_failure()
            if self.refused:
                return
            self._pending = text
            wait = 0 if self._pushed_at is None else self._pushed_at + self.interval - self.clock()
            if wait <= 0:
                self._flush()
            elif self._timer is None:
                self._timers += 1
                mine = self._timers
                self._timer = self.timer(wait, lambda: self._trailing(mine))

    def finish(self, text):
        with self._lock:
            self._cancel_timer()
            self._pending = None
            if self.refused:
                self._raise_failure()
                return
            self._failure = None  # the final push tells whether the display is still there
            self._push(text, streaming=False)

    def _trailing(self, mine):
        with self._lock:
            if self._timer is None or mine != self._timers:
                return  # cancelled: a push went meanwhile
            self._timer = None
            try:
                self._flush()
            except Stop as stop:
                self._failure = stop

    def _flush(self):
        self._cancel_timer()
        text, self._pending = self._pending, None
        if text is not None and not self.refused:
            self._push(text, streaming=True)

    def _cancel_timer(self):
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None

    def _raise_failure(self):
        failure, self._failure = self._failure, None
        if failure is not None:
            raise failure

    def _push(self, text, streaming):
        # The question goes with every push: a display restarted while the answer
        # streams makes the card anew from a later push, and shows the question
        # only if that push carries it. On a card that has it, it changes nothing.
        item = {"id": self.card_id, "question": self.question, "answer": text, "streaming": streaming}
        self._pushed_at = self.clock()
        reply = self.display.push(item)
        if not reply.get("ok"):
            # "paused", "cleared", or anything newer: the card is not shown, and
            # pushing it again will not change that.
            self.refused = True
            raise Stop("显示端没有接收 (%s): %s" % (reply.get("reason"), reply.get("message")))
        if not reply.get("updated") and self.number is None:
            # A new card takes the board's next number: the counter right after it
            # was made. Later replies carry the counter as it is then, which
            # questions pushed meanwhile have moved on.
            self.number = reply.get("sequence")


class GenerationFailed(Exception):
    """The simulated model broke off."""


def simulated_tokens(answer, fail_after=None, rng=None):
    """Yields the answer in pieces of one to six characters at an uneven pace, as
    a model does: mostly quick, now and then a pause. With fail_after, raises
    GenerationFailed once that many characters have come out."""
    rng = rng or random.Random()
    at = 0
    while at < len(answer):
        if fail_after is not None and at >= fail_after:
            raise GenerationFailed("模型在第 %d 个字符处中断" % at)
        piece = answer[at:at + rng.randint(1, 6)]
        time.sleep(rng.choice((0.005, 0.01, 0.02, 0.04, 0.15)))
        at += len(piece)
        yield piece


def stream_answer(display, card_id, fail_after=None):
    check_health(display)
    pusher = CardPusher(display, card_id, QUESTION)
    answer = ""
    completed = False
    try:
        for piece in simulated_tokens(ANSWER, fail_after):
            answer += piece
            pusher.update(answer)
        completed = True
    finally:
        # Runs also when generation fails or a push was refused: the card is
        # finished with what there is, so its caret never blinks on.
        try:
            pusher.finish(answer + ("" if completed else INTERRUPTED_NOTE))
        except Stop:
            if completed:
                raise  # nothing else went wrong: this is the failure to report
    return pusher


# A display's base URL is the scheme, host and port, then at most the access token
# (A-Z a-z 0-9 - _). Anything longer is a slip worth a hint: the push endpoint
# itself, or an address copied from the page.
TOKEN_SEGMENT = re.compile(r"[A-Za-z0-9_-]+\Z")


# The display speaks plain http; "192.168.1.5:10087" without it reads as a URL of
# the scheme "192.168.1.5" with no host.
HTTP_SCHEME = re.compile(r"https?://", re.IGNORECASE)
# What stands where http:// should: another scheme, or only the slashes.
OTHER_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*://|//")


def base_url_of(url):
    """The base URL that `url` (with a scheme) points into: the scheme, host and
    port, then the access token when its path begins with one."""
    parts = urllib.parse.urlsplit(url)
    segments = [s for s in parts.path.split("/") if s]
    token = "/" + segments[0] if segments and segments[0] != "api" and TOKEN_SEGMENT.match(segments[0]) else ""
    return "%s://%s%s" % (parts.scheme, parts.netloc, token)


def base_url_hint(url):
    """None when `url` has the form of a display's base URL; else a hint, for the
    user to read, with the base URL to type instead."""
    if not HTTP_SCHEME.match(url):
        fixed = "http://" + OTHER_SCHEME.sub("", url, count=1) if OTHER_SCHEME.match(url) else "http://" + url
        return ("地址不对: %s\n地址要以 http:// 开头：请输入控制台“局域网显示页”那一行的完整地址，"
                "这里应是: %s" % (url, base_url_of(fixed)))
    parts = urllib.parse.urlsplit(url)
    if not parts.query and not parts.fragment and url.rstrip("/").lower() == base_url_of(url).lower():
        return None
    return ("地址不对: %s\n请输入显示端地址，即控制台“局域网显示页”那一行（推送接口 /api/push 由示例自己加上），"
            "这里应是: %s" % (url, base_url_of(url)))


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="把一个模拟生成的回答流式推送到 corvelanter 显示端（每 100 毫秒最多推送一次，最后以 streaming:false 结束）。")
    parser.add_argument(
        "base_url",
        help="显示端地址，即控制台“局域网显示页”那一行，例如 http://192.168.1.5:10087"
             "（显示端设置了 -token 时带上口令：http://192.168.1.5:10087/TOKEN）")
    parser.add_argument("--id", help="卡片 id（默认按时间生成）；同一 id 的推送更新同一张卡片")
    parser.add_argument(
        "--fail-after", type=int, metavar="N",
        help="模拟模型在输出 N 个字符后出错，演示卡片仍会被结束")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    hint = base_url_hint(args.base_url)
    if hint:
        print(hint, file=sys.stderr)
        return 2
    card_id = args.id or "example-py-%d" % int(time.time() * 1000)
    display = Display(args.base_url)
    try:
        pusher = stream_answer(display, card_id, args.fail_after)
    except Stop as stop:
        print(stop, file=sys.stderr)
        return 1
    except GenerationFailed as failure:
        print("生成失败，卡片已结束: %s" % failure, file=sys.stderr)
        return 1
    # The number is known when this run made the card (not when --id named one
    # that was on the board already).
    print("已推送 %s%s" % (card_id, "" if pusher.number is None else "（卡片 #%d）" % pusher.number))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
