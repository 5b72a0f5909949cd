#!/usr/bin/env bash
# Installs what corvelanter needs to build, test and benchmark on Debian 12.
# Idempotent: it installs only what is missing and does nothing when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

debian_packages=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libboost-json1.81-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium fonts-wqy-microhei
)
# Extra groups a caller may ask for: "windows" adds the cross toolchain and wine,
# "fuzz" adds clang with libFuzzer.
for extra in "$@"; do
  case "$extra" in
    # Only the x86-64 compilers with the posix thread model (the mingw-w64
    # meta package would add the 32-bit ones too); wine gives /usr/bin/wine.
    windows) debian_packages+=(g++-mingw-w64-x86-64-posix wine wine64) ;;
    fuzz) debian_packages+=(clang-14 libclang-rt-14-dev) ;;
    *) echo "setup.sh: unknown group '$extra'" >&2; exit 2 ;;
  esac
done

command -v node >/dev/null 2>&1 || debian_packages+=(nodejs npm)

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's tests and tools need Node.js 20.10 or newer (the browser driver and the
# test runner's options); Debian 12's own nodejs is 18, so say so plainly.
node_version=$(node -p 'process.versions.node' 2>/dev/null || echo 0)
if [ "$(printf '%s\n' 20.10.0 "$node_version" | sort -V | head -n1)" != 20.10.0 ]; then
  echo "setup: Node.js 20.10 or newer is needed for the page's tests, found $node_version" >&2
  exit 1
fi

# npm packages: reinstall only when the lock file changed since the last install.
if [ -f package-lock.json ]; then
  if ! cmp -s package-lock.json node_modules/.corvelanter-lock 2>/dev/null; then
    npm ci --no-audit --no-fund
    cp package-lock.json node_modules/.corvelanter-lock
  fi
fi
