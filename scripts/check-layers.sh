#!/usr/bin/env bash
# Checks that every folder of src/ includes only itself and the folders below it:
# the layers, lowest first, are core, platform, json (the writer, the body decoder and
# the time stamps), http and board (side by side: neither includes the other), events,
# api, startup, and the program itself (main, app). The page's modules in web/ may
# not import one another in a circle.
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

# The page's modules (web/) have no folders to rank, so the check there is that
# their imports form no circle: a module that reaches itself through others has
# no place in an order, and its state is set up before its own code runs.
declare -A imports=() visit=()
while IFS= read -r file; do
  name=$(basename "$file")
  imports[$name]=$(sed -n "s/.*from '\.\/\([^']*\.js\)'.*/\1/p" "$file" | tr '\n' ' ')
done < <(git ls-files --cached --others --exclude-standard 'web/*.js')
# Depth first: "open" while a module's imports are being walked, "done" after.
reach() {
  local module=$1 path=$2 next
  visit[$module]="open"
  for next in ${imports[$module]:-}; do
    if [ "${visit[$next]:-}" = "open" ]; then
      echo "layers: web/ imports go round in a circle: $path -> $next" >&2
      status=1
    elif [ -z "${visit[$next]:-}" ]; then
      reach "$next" "$path -> $next"
    fi
  done
  visit[$module]="done"
}
for module in "${!imports[@]}"; do
  [ -n "${visit[$module]:-}" ] || reach "$module" "$module"
done
exit $status
