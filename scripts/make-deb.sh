#!/usr/bin/env bash
# Packs a built Linux program into a Debian package that apt and dpkg install,
# update and remove:
#   scripts/make-deb.sh PROGRAM OUTDIR
# writes OUTDIR/corvelanter_<version>_<arch>.deb (the version from project() in
# CMakeLists.txt, the architecture dpkg's) and prints its path. The package holds
#   /usr/bin/corvelanter                    PROGRAM, as given (release.sh strips it first)
#   /usr/share/doc/corvelanter/copyright    the program's licence, then the licences of
#                                           what it contains (Boost, highlight.js,
#                                           qrcode-generator), from their Debian packages
# and depends on the shared libraries PROGRAM links, as dpkg-shlibdeps finds them
# from the installed packages' symbol files: computed, never written by hand.
# scripts/release.sh calls it; tests/scripts/debian-package.test.mjs packs the
# test build with it. DEB_COMPRESSION (xz by default) is handed to dpkg-deb -Z.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/debian.sh

[ $# -eq 2 ] || { echo "usage: $0 PROGRAM OUTDIR" >&2; exit 2; }
program=$1
outdir=$2
[ -x "$program" ] || { echo "make-deb: $program is no executable" >&2; exit 1; }

version=$(sed -n 's/^project(corvelanter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make-deb: no version in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
install -D -m 0755 "$program" "$root/usr/bin/corvelanter"

doc=$root/usr/share/doc/corvelanter
mkdir -p "$doc"
{
  echo "corvelanter $version"
  echo
  cat LICENSE
  echo
  echo "The program contains code of the Boost C++ Libraries (Asio, Beast, JSON and"
  echo "their dependencies), under the Boost Software License 1.0. The display page it"
  echo "serves contains highlight.js 9, under the BSD 3-Clause licence, and"
  echo "qrcode-generator, under the MIT licence. Their notices follow."
  for notice in "$(boost_headers_deb)":Boost libjs-highlight.js:highlight.js \
                node-qrcode-generator:qrcode-generator; do
    package=${notice%%:*}
    echo
    echo "=============================================================================="
    echo "${notice#*:} (from Debian's $package package)"
    echo "=============================================================================="
    cat "/usr/share/doc/$package/copyright"
  done
} >"$doc/copyright"
chmod 0644 "$doc/copyright"

# dpkg-shlibdeps reads the package's name from a source package's control file;
# this one exists only for it.
mkdir -p "$work/debian"
cat >"$work/debian/control" <<EOF
Source: corvelanter

Package: corvelanter
Architecture: $arch
EOF
depends=$(cd "$work" && dpkg-shlibdeps -O -e root/usr/bin/corvelanter 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-deb: dpkg-shlibdeps found no dependencies for $program" >&2; exit 1; }

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<EOF
Package: corvelanter
Version: $version
Architecture: $arch
Maintainer: corvelanter developers <corvelanter@invalid>
Depends: $depends
Section: net
Priority: optional
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Description: display end of a two-device interview set-up
 An interview assistant pushes questions and (streamed) answers over HTTP;
 corvelanter keeps the newest 200 items in memory and serves its own page,
 which shows them as large cards, newest first, live over Server-Sent Events.
 Run corvelanter and open the address it prints.
EOF

mkdir -p "$outdir"
deb="$outdir/corvelanter_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Z"${DEB_COMPRESSION:-xz}" --build "$root" "$deb" >/dev/null
echo "$deb"
