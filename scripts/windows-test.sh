#!/usr/bin/env bash
# Cross-builds the Windows executable (corvelanter.exe) and its C++ tests with
# mingw-w64, runs the tests under wine, then the smoke test of the real .exe and
# of its launcher, corvelanter-token.cmd.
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

# A test program that wine itself lost before it could start (it dies before its
# first line, printing only "wine client error:0: recvmsg: Connection reset by
# peer") is run once more; a test that fails twice fails the stage. The Linux
# suites run the same tests once, with no retry.
ctest --preset windows -j2 --repeat until-pass:2
python3 tests/windows/smoke.py build/windows/corvelanter.exe
# The double-click launcher of the zip, run by cmd.exe from a folder with a space
# and an "&" in its name.
python3 tests/windows/launcher.py build/windows/corvelanter.exe

# wine's server lingers a few seconds after its last program; wait for it so
# nothing of this stage outlives the script. (Kept alive for the whole stage
# instead, it would keep wine's own service programs alive too, and they hold the
# output pipe that ctest reads a test list from, so the listing never ends.)
wineserver -w
