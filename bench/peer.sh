#!/usr/bin/env bash
# Our server against nginx with the nchan module, in one run: the same load tool
# drives both with the fan-out and flood scenarios, on events of equal size, and the
# rounds alternate between the two so that a busy spell on the machine lands on
# both. nginx and the module come from Debian and are installed when missing;
# nginx runs on a private configuration in a temporary directory, on a free port of
# 127.0.0.1, and is stopped at the end.
#
#   bench/peer.sh LOAD_TOOL SERVER OUT_DIR [ROUNDS] [FANOUT_PUSHES] [FLOOD_SECONDS]
#
# Writes OUT_DIR/peer-{fanout,flood}-{ours,nchan}-ROUND.json and OUT_DIR/nchan.conf
# (the configuration used, with its directory and port as placeholders).
set -euo pipefail

load=$1 server=$2 out=$3
rounds=${4:-3} fanout_pushes=${5:-100} flood_seconds=${6:-3}
module=/usr/lib/nginx/modules/ngx_nchan_module.so

if ! command -v nginx >/dev/null || [ ! -f "$module" ]; then
  echo "peer: installing nginx and libnginx-mod-nchan from Debian" >&2
  sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends nginx libnginx-mod-nchan >&2
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

dir=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$dir/body"
# One worker per core (nginx's own advice, `auto`); our server runs one I/O thread
# per two cores, which on this 2-core machine measured leaner. The channel keeps
# one message (the newest), which a new subscriber gets first, as our followers get
# the board; the ping is a comment, as ours is.
cat > "$dir/nginx.conf" <<CONF
load_module $module;
daemon off;
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  # The flood keeps 8 connections pushing for seconds: no cap on requests per
  # connection (the default closes each after 1,000).
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$port;
    location = /pub {
      nchan_publisher;
      nchan_channel_id board;
      nchan_message_buffer_length 1;
    }
    location = /sub {
      nchan_subscriber eventsource;
      nchan_channel_id board;
      nchan_subscriber_first_message oldest;
      nchan_eventsource_event state;
      nchan_eventsource_ping_interval 15;
      nchan_eventsource_ping_comment ping;
    }
  }
}
CONF
sed "s|$dir|/tmp/PEER|g; s|127.0.0.1:$port|127.0.0.1:PORT|" "$dir/nginx.conf" > "$out/nchan.conf"

ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
"$nginx_bin" -p "$dir" -c "$dir/nginx.conf" &
nginx_pid=$!
stop_nginx() {
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap stop_nginx EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

# Events of equal size: ours is a one-card board with a short answer (~700 bytes
# with the item's fields and time stamps), nchan's carries a body padded to the
# same size; the report shows both sizes as the followers received them.
pad() { head -c "$1" /dev/zero | tr '\0' 'x'; }
ours_body="{\"id\":\"fan\",\"question\":\"压测问题\",\"answer\":\"$(pad 130) {mark}\",\"streaming\":false}"
nchan_body="{\"answer\":\"$(pad 545) {mark}\"}"
peer=(--push "http://127.0.0.1:$port/pub" --events "http://127.0.0.1:$port/sub" --pid "$nginx_pid")

run() {  # file, args...
  local file=$1; shift
  echo "peer: $file" >&2
  "$load" "$@" | grep '^RESULT ' | sed 's/^RESULT //' > "$out/$file.json"
}
for r in $(seq "$rounds"); do
  run "peer-fanout-ours-$r" --body "$ours_body" "$server" fanout 1000 "$fanout_pushes"
  run "peer-fanout-nchan-$r" "${peer[@]}" --body "$nchan_body" - fanout 1000 "$fanout_pushes"
  run "peer-flood-ours-$r" --body "$ours_body" "$server" flood 1 "$flood_seconds" 8
  run "peer-flood-nchan-$r" "${peer[@]}" --body "$nchan_body" - flood 1 "$flood_seconds" 8
done
