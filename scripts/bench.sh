#!/usr/bin/env bash
# Runs every benchmark on this machine and writes docs/performance.md:
# the C++ micro-benchmarks, the loopback load scenarios against the real server and
# against nginx with the nchan module (bench/peer.sh),
# the browser's per-event cost and the renderer against a reference parser.
# Quick mode (BENCH_QUICK=1) shortens every run, for checking the tooling.
#
# `scripts/bench.sh code-block` runs only the page's figures for one streaming
# python block (~100-byte pieces at ~1 KB and ~50 KB, colouring on and off,
# BENCH_GROWTH_RUNS runs each, 3 by default; a few minutes) against the release
# build, prints the rows, the end of the answer (once per answer) and the
# ratios, and leaves docs/performance.md as it is.
#
# `scripts/bench.sh phone` runs the growing-answer figures as a mid-range phone
# sees them (BENCH_DEVICE=phone: 390x844, touch, the CPU slowed 4x), with the
# long tasks while pieces arrive, prints the rows, and leaves docs/performance.md
# as it is (its phone section is written from these rows by hand).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = phone ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target corvelanter
  mkdir -p build/bench-results
  out=build/bench-results/browser_bench-phone.json
  BENCH_DEVICE=phone BENCH_SCENARIOS=growth CORVELANTER_BIN=build/release/corvelanter \
    node bench/browser_bench.mjs > "$out"
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    for (const g of r.growth)
      console.log(`${g.kind.padEnd(5)} ${g.colouring.padEnd(3)} ${String(g.answer_kb).padStart(5)} KB  ${g.main_thread_per_piece_ms} ms per piece (runs ${g.runs_ms.join(", ")}); long tasks ${g.long_tasks}, longest ${g.long_task_max_ms} ms; end of answer ${g.end_of_answer_ms} ms`);
  ' "$out"
  echo "wrote $out" >&2
  exit 0
fi

if [ "${1:-}" = code-block ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target corvelanter
  mkdir -p build/bench-results
  out=build/bench-results/browser_bench-code-block.json
  BENCH_SCENARIOS=growth BENCH_GROWTH_KINDS=code CORVELANTER_BIN=build/release/corvelanter \
    node bench/browser_bench.mjs > "$out"
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    for (const g of r.growth)
      console.log(`${g.colouring.padEnd(3)} ${String(g.answer_kb).padStart(5)} KB  ${g.main_thread_per_piece_ms} ms per piece (runs ${g.runs_ms.join(", ")}); end of answer ${g.end_of_answer_ms} ms once`);
    const s = r.summary;
    console.log(`50 KB ÷ 1 KB, colouring on: ${s.code_on_50kb_over_1kb}×  (off: ${s.code_off_50kb_over_1kb}×)`);
    console.log(`at 50 KB, colouring on ÷ off: ${s.code_50kb_on_over_off}×`);
    console.log(`live card equals a fresh page: ${s.code_live_equals_fresh}`);
  ' "$out"
  echo "wrote $out" >&2
  exit 0
fi

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target corvelanter corvelanter_bench corvelanter_load

out=build/bench-results
rm -rf "$out" && mkdir -p "$out"
quick=${BENCH_QUICK:-0}
load=build/release/bench/corvelanter_load
server=build/release/corvelanter

min_time=1
[ "$quick" = 1 ] && min_time=0.05
build/release/bench/corvelanter_bench --benchmark_min_time="$min_time" \
  --benchmark_out="$out/micro.json" --benchmark_out_format=json

run_load() {  # name, args...
  local name=$1; shift
  echo "load: $name $*" >&2
  "$load" "$server" "$@" | grep '^RESULT ' | sed 's/^RESULT //' > "$out/load-$name.json"
}
if [ "$quick" = 1 ]; then
  run_load fanout-1 fanout 1 50
  run_load fanout-100 fanout 100 50
  run_load fanout-1000 fanout 1000 20
  run_load stream stream 2 2 50
  run_load flood-1 flood 1 1 8
  run_load flood-100 flood 100 1 8
  run_load idle idle 3
else
  run_load fanout-1 fanout 1 1000
  run_load fanout-10 fanout 10 1000
  run_load fanout-100 fanout 100 500
  run_load fanout-300 fanout 300 300
  run_load fanout-1000 fanout 1000 300
  run_load stream stream 2 20 50
  run_load flood-1 flood 1 5 8
  run_load flood-100 flood 100 5 8
  run_load idle idle 60
fi

# Against nginx + nchan, in rounds that alternate between the two servers.
if [ "$quick" = 1 ]; then
  bench/peer.sh "$load" "$server" "$out" 1 20 1
else
  bench/peer.sh "$load" "$server" "$out" 3 100 3
fi

# Memory with a board of large answers, on both forms of the stream.
for form in plain changes; do
  echo "node: bench/memory_bench.mjs ($form)" >&2
  BENCH_STREAM=$form CORVELANTER_BIN=$server node bench/memory_bench.mjs > "$out/memory-$form.json"
done

# Clients that are slow on purpose: stalled bodies, slow readers, the worst-case board,
# a flood of idle connections under a low descriptor limit, pushes during each attack
# on the guards.
for scenario in stalled-bodies slow-readers escaped-board flood guards; do
  echo "node: bench/hostile_bench.mjs ($scenario)" >&2
  BENCH_QUICK=$quick BENCH_SCENARIO=$scenario CORVELANTER_BIN=$server node bench/hostile_bench.mjs \
    > "$out/hostile-$scenario.json"
done

for b in bench/browser_bench.mjs bench/renderer_bench.mjs; do
  if [ -f "$b" ]; then
    echo "node: $b" >&2
    BENCH_QUICK=$quick CORVELANTER_BIN=$server node "$b" > "$out/$(basename "$b" .mjs).json"
  fi
done

node bench/report.mjs "$out" docs/performance.md
echo "wrote docs/performance.md" >&2
