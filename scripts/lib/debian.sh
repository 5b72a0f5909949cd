# Sourced by the set-up scripts: installs the Debian packages given that are not
# installed yet, and nothing (not even apt-get update) when all of them are; and
# picks, where distributions name a package differently, the one this
# distribution offers.

# "sudo" unless we are root already.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The package lists are read once per run, and only when a package must be
# installed or chosen.
apt_lists_read=""
read_apt_lists() {
  [ -z "$apt_lists_read" ] || return 0
  as_root apt-get update -qq
  apt_lists_read=yes
}

# The version of the package installed, or nothing (and success: callers run
# under set -e and pipefail).
deb_installed_version() {
  { dpkg-query -W -f='${Status} ${Version}\n' "$1" 2>/dev/null || true; } | sed -n 's/^install ok installed //p' | head -n1
}

deb_candidate_version() {
  apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '^(none)$' || true
}

# Prints the first of the packages (in order of preference) that is installed at
# version MINIMUM or newer, or else the first that the distribution offers at that
# version or newer; fails, saying so, when there is none.
#   pick_deb MINIMUM PACKAGE...
pick_deb() {
  local minimum=$1 p v
  shift
  for p in "$@"; do
    v=$(deb_installed_version "$p")
    if [ -n "$v" ] && dpkg --compare-versions "$v" ge "$minimum"; then echo "$p"; return 0; fi
  done
  read_apt_lists >&2
  for p in "$@"; do
    v=$(deb_candidate_version "$p")
    if [ -n "$v" ] && dpkg --compare-versions "$v" ge "$minimum"; then echo "$p"; return 0; fi
  done
  echo "setup: none of $* is offered at version $minimum or newer" >&2
  return 1
}

# The Boost headers package: the distribution's own (libboost-dev) where it is
# new enough, as on Debian 13 and Ubuntu 24.04, else Debian 12's newer Boost. It
# holds every header, Boost.JSON's too; we use Boost.JSON header-only, so no
# library package is needed. The minimum is the one the build asks for.
boost_headers_deb() {
  local minimum
  minimum=$(sed -n 's/^set(CORVELANTER_BOOST_MINIMUM \([0-9.]*\))$/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../../cmake/Dependencies.cmake")
  pick_deb "${minimum:?no Boost minimum in cmake/Dependencies.cmake}" libboost-dev libboost1.81-dev
}

install_missing_debs() {
  local missing=() p
  for p in "$@"; do
    [ -n "$(deb_installed_version "$p")" ] || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "setup: installing ${missing[*]}" >&2
  read_apt_lists
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
