#!/usr/bin/env bash
# Checks that every folder of src/ includes only itself and the folders below it:
# the layers, lowest first, are core, platform, json (the writer, the body decoder and
# the time stamps), http and board (side by side: neither includes the other), events,
# api, startup, and the program itself (main, app).
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=([core]=0 [platform]=1 [json]=2 [http]=3 [board]=3 [events]=4 [api]=5 [startup]=6 [.]=7)
status=0
while IFS= read -r file; do
  dir=$(dirname "${file#src/}")
  dir=${dir%%/*}
  [ -n "${rank[$dir]+x}" ] || { echo "layers: $file is in a folder with no layer: add it here" >&2; status=1; continue; }
  while IFS= read -r included; do
    to=${included%%/*}
    [ "$to" = "$included" ] && to=.
    [ -n "${rank[$to]+x}" ] || continue  # a system or library header
    if [ "$to" != "$dir" ] && [ "${rank[$to]}" -ge "${rank[$dir]}" ]; then
      echo "layers: $file ($dir) includes $included ($to), a layer that is not below it" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files 'src/*.cpp' 'src/*.hpp')
exit $status
