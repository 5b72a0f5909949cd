#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check, the C++ suites under AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings as errors), the page's module tests, and the
# browser tests against the real server; then the Windows build, its C++ tests and
# a smoke test of the real .exe under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# The tests' own Node.js, where setup installed one because the system's is too old.
source scripts/lib/node.sh
use_test_node
# The C++ sources as .clang-format lays them out; nobody formats by hand.
scripts/format.sh --check
# Each folder of src/ includes only the layers below it.
scripts/check-layers.sh

cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan
# The libFuzzer targets (built with clang), briefly: crashes, hangs, broken checks.
scripts/fuzz.sh short

npm run --silent test:unit
# The page's JSDoc types, checked by the TypeScript compiler (nothing is emitted).
npm run --silent typecheck
# The set-up scripts' own logic: package choices, the Node.js installer.
node --test tests/scripts/
CORVELANTER_BIN=build/asan/corvelanter npm run --silent test:e2e

scripts/windows-test.sh
