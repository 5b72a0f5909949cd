#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: the naming the code follows and a few checks that
# find real faults) over every source of src/ that the Linux build compiles, with
# the compile commands of a configured build tree (build/asan unless one is given).
#   scripts/tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/asan}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json (configure that build first)" >&2
  exit 2
fi
clang_tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
# The Windows halves are compiled by the cross build only, so this build has no
# command for them.
mapfile -t sources < <(git ls-files 'src/*.cpp' | grep -v '_windows\.cpp$')
# GCC's own warning options in the compile commands mean nothing to clang.
printf '%s\0' "${sources[@]}" |
  xargs -0 -P "$(nproc)" -n 4 "$clang_tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null
