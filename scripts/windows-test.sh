#!/usr/bin/env bash
# Cross-builds the Windows executable (corvelanter.exe) and its C++ tests with
# mingw-w64, runs the tests under wine, then the smoke test of the real .exe.
# Installs what it needs (mingw-w64, wine) when missing; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh windows

# The wine prefix lives in the build tree. It is set up once (a few seconds); the
# fonts and browser engines wine would offer to fetch are not needed.
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  wine wineboot -i
fi

cmake --preset windows >/dev/null
cmake --build --preset windows

# One wine server for the whole stage. Left to itself it exits a few seconds after
# its last program and the next one starts another; a test program that starts
# while one is going away can lose its link to it and die before its first line
# ("wine client error:0: recvmsg: Connection reset by peer"). The trap ends it
# however the stage ends, so nothing of this stage outlives the script.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# A program that wine itself lost before the test could start is run once more;
# a test that fails twice fails the stage. The Linux suites run the same tests
# without a retry.
ctest --preset windows -j2 --repeat until-pass:2
python3 tests/windows/smoke.py build/windows/corvelanter.exe
