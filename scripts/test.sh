#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check, the C++ suites under AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings as errors), the page's module tests, and the
# browser tests against the real server; then the Windows build, its C++ tests and
# a smoke test of the real .exe under wine.
#
# scripts/test.sh --quick: the minutes-long loop while working. The format, layer,
# lint and type checks, the C++ tests of a normal (dev) build and the page's module
# tests; no sanitizers, no clang-tidy, fuzzers, Chromium or wine. CI runs the full
# command.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

# Each stage's wall time, printed as it ends and again as a table at the end, so a
# slow run shows where its time went.
stage_times=()
stage() {
  local name=$1 started=$SECONDS
  shift
  "$@"
  stage_times+=("$(printf '%5d s  %s' $((SECONDS - started)) "$name")")
  echo "test.sh: $name took $((SECONDS - started)) s"
}
print_stage_times() {
  echo "test.sh: time per stage"
  printf '  %s\n' "${stage_times[@]}"
}

stage setup scripts/setup.sh
# Every C++ tree (ASan, fuzz, Windows) compiles through ccache where it is
# installed: a second clone on the same machine then compiles only what changed.
# Paths are hashed relative to the checkout, so clones in other folders share it.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
# The tests' own Node.js, where setup installed one because the system's is too old.
source scripts/lib/node.sh
use_test_node
# The C++ sources as .clang-format lays them out; nobody formats by hand.
stage format scripts/format.sh --check
# Each folder of src/ includes only the layers below it.
stage layers scripts/check-layers.sh

if $quick; then
  stage "JS lint" npm run --silent lint
  stage "JS layout" npm run --silent format:check
  stage typecheck npm run --silent typecheck
  build_dev() {
    cmake --preset dev >/dev/null
    cmake --build --preset dev
  }
  stage "build dev" build_dev
  stage "C++ tests (dev)" ctest --preset dev -j2
  stage "page module tests" npm run --silent test:unit
  print_stage_times
  exit 0
fi

build_asan() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan
}
stage "build asan" build_asan
# The C++ names and a few real faults (.clang-tidy), with that build's commands.
stage "C++ names and faults (clang-tidy)" scripts/tidy.sh build/asan
stage "C++ tests (asan)" ctest --preset asan
# The libFuzzer targets (built with clang), briefly: crashes, hangs, broken checks.
stage fuzz scripts/fuzz.sh short

# The page's, tests', benchmarks' and examples' JavaScript: ESLint's rules that find
# faults.
stage "JS lint" npm run --silent lint
stage "JS layout" npm run --silent format:check
stage "page module tests" npm run --silent test:unit
# The page's JSDoc types, checked by the TypeScript compiler (nothing is emitted).
stage typecheck npm run --silent typecheck
# The set-up and release scripts' own logic: package choices, the Node.js
# installer, the Debian package (made from the program built above).
stage "set-up script tests" env CORVELANTER_BIN=build/asan/corvelanter node --test tests/scripts/
stage "browser tests" env CORVELANTER_BIN=build/asan/corvelanter npm run --silent test:e2e

stage "Windows build and tests" scripts/windows-test.sh
print_stage_times
