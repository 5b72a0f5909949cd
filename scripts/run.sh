#!/usr/bin/env bash
# Builds (optimised) and runs corvelanter; arguments go to the program,
# e.g. scripts/run.sh -addr :10087 -open=false
# Installs only what building the program needs, and only when it is missing: a
# compiler, CMake, Ninja and the Boost headers. No Node.js, no browser, no test
# libraries (scripts/setup.sh installs those for the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian.sh

install_missing_debs g++ cmake ninja-build libboost1.81-dev >&2
cmake --preset run >/dev/null
cmake --build --preset run --target corvelanter >&2
exec build/run/corvelanter "$@"
