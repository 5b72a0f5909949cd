#!/usr/bin/env bash
# Formats the C++ sources with the project's .clang-format (Debian's clang-format).
#   scripts/format.sh          rewrites every tracked .cpp and .hpp file in place
#   scripts/format.sh --check  changes nothing; lists the files that differ and fails
set -euo pipefail
cd "$(dirname "$0")/.."

# The layout is clang-format 14's (Debian 12's); other releases break some lines
# differently, so the versioned command comes first where it is installed.
clang_format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
if [ "${1:-}" = "--check" ]; then
  differ=()
  for f in "${sources[@]}"; do
    "$clang_format" --style=file "$f" | cmp -s - "$f" || differ+=("$f")
  done
  if [ ${#differ[@]} -gt 0 ]; then
    echo "format: these files differ from .clang-format (run scripts/format.sh):" >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
  fi
else
  "$clang_format" --style=file -i "${sources[@]}"
fi
