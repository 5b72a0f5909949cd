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
ctest --preset windows -j2
python3 tests/windows/smoke.py build/windows/corvelanter.exe

# wine's server lingers a few seconds after its last program; wait for it so
# nothing of this stage outlives the script.
wineserver -w
