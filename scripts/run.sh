#!/usr/bin/env bash
# Builds (optimised) and runs corvelanter; arguments go to the program,
# e.g. scripts/run.sh -addr :10087 -open=false
# Installs only what building the program needs, and only when it is missing: a
# compiler, CMake, Ninja, the Boost headers, highlight.js (the page's code
# colouring) and qrcode-generator (the page's QR code), both compiled into the
# program. No Node.js, no browser, no test
# libraries (scripts/setup.sh installs those for the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian.sh

# The Boost package by the distribution's name for it (libboost-dev where that is
# new enough, as on Debian 13 and Ubuntu 24.04; libboost1.81-dev on Debian 12).
install_missing_debs g++ cmake ninja-build "$(boost_headers_deb)" libjs-highlight.js node-qrcode-generator >&2
cmake --preset run >/dev/null
cmake --build --preset run --target corvelanter >&2
exec build/run/corvelanter "$@"
