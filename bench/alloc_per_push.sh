#!/usr/bin/env bash
# Heap allocations per push, counted exactly in the server process: starts the
# server with the allocation counter preloaded, sends warm-up pushes, then PUSHES
# pushes of the load tool's flood body (one small update of one item) over one
# keep-alive connection, and prints the allocations the server made per push.
# No follower is connected, so the count is the request path plus the board's own
# work for a push.
#
#   bench/alloc_per_push.sh BUILD_DIR [PUSHES]     (BUILD_DIR: build/release)
set -euo pipefail

build=$1 pushes=${2:-1000}
counter=$build/bench/libcorvelanter_alloc_count.so
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
err=$(mktemp)
LD_PRELOAD=$counter "$build/corvelanter" -addr "127.0.0.1:$port" -open=false >/dev/null 2>"$err" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -f "$err"' EXIT

python3 - "$port" "$pushes" "$server" "$err" <<'PY'
import http.client, json, os, signal, sys, time
port, pushes, server, err = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
body = json.dumps({"id": "c", "question": "压测问题", "answer": "flood answer", "streaming": True},
                  ensure_ascii=False, separators=(",", ":")).encode()

def connect():
    deadline = time.time() + 10
    while True:
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port)
            conn.connect()
            return conn
        except OSError:
            if time.time() > deadline: raise
            time.sleep(0.05)

def counts():
    with open(err) as f:
        return [int(l.split()[1]) for l in f if l.startswith("allocations ")]

# The server's allocations so far: it writes them to its stderr on SIGUSR2.
def allocations():
    seen = len(counts())
    os.kill(server, signal.SIGUSR2)
    deadline = time.time() + 5
    while len(counts()) == seen:
        if time.time() > deadline: raise SystemExit("no count from the server")
        time.sleep(0.01)
    return counts()[-1]

conn = connect()
def push(n):
    for _ in range(n):
        conn.request("POST", "/api/push", body, {"Content-Type": "application/json"})
        r = conn.getresponse()
        r.read()
        if r.status != 200: raise SystemExit(f"push answered {r.status}")

push(200)  # warm-up: the board's item, pools and tables built on first use
before = allocations()
push(pushes)
after = allocations()
print(f"pushes {pushes} allocations {after - before} per_push {(after - before) / pushes:.2f}")
PY
