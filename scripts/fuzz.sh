#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang-14 with address and undefined
# sanitizers) and runs each for a bounded time, starting from the checked-in seeds.
#
#   scripts/fuzz.sh           10 minutes per target
#   scripts/fuzz.sh short     30 seconds per target (CI)
#   scripts/fuzz.sh SECONDS   that long per target
#
# New inputs are kept in build/fuzz/corpus/<target> between runs; a crash, a broken
# property or a hang leaves its input in build/fuzz/artifacts and fails the run.
# Reproduce one with: build/fuzz/fuzz_<target> build/fuzz/artifacts/<file>
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  "") seconds=600 ;;
  short) seconds=30 ;;
  *[!0-9]* | 0) echo "usage: scripts/fuzz.sh [short|SECONDS]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

scripts/setup.sh fuzz
(cd fuzz && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz)

# Bodies are read up to 1 MiB, but a few KiB reach every branch of the decoder; a
# request with its headers and a small body fits in 16 KiB.
declare -A max_len=([body_decoder]=4096 [http_request]=16384)
mkdir -p build/fuzz/artifacts
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
for target in body_decoder http_request; do
  corpus="build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  log="build/fuzz/$target.log"
  # -timeout: one input taking 20 s is a hang (the HTTP target's own bound is 5 s).
  status=0
  "build/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -timeout=20 -max_len="${max_len[$target]}" \
    -dict="fuzz/$target.dict" -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 \
    "$corpus" "fuzz/seeds/$target" >"$log" 2>&1 || status=$?
  grep -E '^(Done |stat::number_of_executed_units|stat::average_exec_per_sec)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target failed (status $status); its input is in build/fuzz/artifacts" >&2
    exit "$status"
  fi
done
echo "fuzz: all targets ran ${seconds}s without a finding"
