# Sourced by the scripts that run the page's tests: which Node.js they need, and
# where the tests' own Node.js lives when the system's is older.

# The oldest Node.js that every package in the lock file accepts (their "engines"
# fields; entities, under parse5, asks for the most).
node_floor=20.19.0

# The tests' own Node.js: a prefix of its own, per user, that outlives the build
# tree. It is put on PATH only while scripts/setup.sh and scripts/test.sh run,
# never for the user's shell. Remove it with: rm -rf ~/.local/share/corvelanter/node
test_node_prefix="${XDG_DATA_HOME:-$HOME/.local/share}/corvelanter/node"

node_version() { node -p 'process.versions.node' 2>/dev/null || echo 0; }
node_older_than_floor() { [ "$(printf '%s\n' "$node_floor" "$1" | sort -V | head -n1)" != "$node_floor" ]; }

# When the Node.js found on PATH is too old and the tests' own is installed, puts
# the latter first on PATH, for this script and every program it starts.
use_test_node() {
  if node_older_than_floor "$(node_version)" && [ -x "$test_node_prefix/bin/node" ]; then
    PATH="$test_node_prefix/bin:$PATH"
    hash -r
  fi
}
