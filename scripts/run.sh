#!/usr/bin/env bash
# Sets up, builds (optimised) and runs corvelanter; arguments go to the program,
# e.g. scripts/run.sh -addr :10087 -open=false
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh >&2
cmake --preset release >/dev/null
cmake --build --preset release --target corvelanter >&2
exec build/release/corvelanter "$@"
