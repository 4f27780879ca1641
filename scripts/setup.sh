#!/usr/bin/env bash
# Installs what building and running the program need: Debian packages (when
# missing), a Node.js and npm new enough for the interface build, and the npm
# packages of the committed lock file. With --tests, also what the tests need.
#
#   scripts/setup.sh           for scripts/run.sh
#   scripts/setup.sh --tests   for scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

tests=0
[ "${1:-}" = "--tests" ] && tests=1

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

packages=(
  build-essential cmake pkg-config git curl ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev nlohmann-json3-dev libbrotli-dev
  # A display and a session bus of the program's own where the machine has none.
  xvfb xauth dbus-daemon
  fonts-noto-color-emoji gstreamer1.0-pulseaudio
)
if ((tests)); then
  packages+=(
    googletest libgtest-dev libgmock-dev
    webkit2gtk-driver xdotool iproute2
    pulseaudio pulseaudio-utils python3-onnx python3-numpy
    # Only the server's programs: the schema test starts a throwaway server of its own.
    postgresql-15
  )
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

# Installing the PostgreSQL package makes a "main" cluster and starts it, on
# systemd at every boot too; neither the program nor the tests use it.
# policy-rc.d keeps the install from starting any service, and what the
# package made is taken away again.
postgres_new=0
if [[ " ${missing[*]} " == *" postgresql-15 "* ]] && [ ! -d /etc/postgresql/15/main ]; then
  postgres_new=1
fi
policy_made=0
remove_policy() { ((policy_made)) && $SUDO rm -f /usr/sbin/policy-rc.d; policy_made=0; }
trap remove_policy EXIT

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if ((postgres_new)) && [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    policy_made=1
  fi
  $SUDO apt-get update -qq
  # apt-utils is not in a minimal system; without it debconf only says so.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    2> >(grep -v "^debconf: delaying package configuration, since apt-utils is not installed" >&2) >/dev/null
  remove_policy
  if ((postgres_new)); then
    if [ -d /etc/postgresql/15/main ] && command -v pg_dropcluster >/dev/null; then
      $SUDO pg_dropcluster --stop 15 main
    fi
    # Works on the unit's links, with or without a running systemd.
    if command -v systemctl >/dev/null; then
      $SUDO systemctl disable --quiet postgresql.service 2>/dev/null || true
    fi
  fi
fi

# ---------------------------------------------------------------- Node.js and npm

# What the interface build and the lock file need, as package.json states it.
engine() { sed -n "s/.*\"$1\": *\">=\([0-9.]*\)\".*/\1/p" package.json | head -1; }
need_node=$(engine node)
need_npm=$(engine npm)
# True when version $1 is at least $2.
at_least() { [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -1)" = "$2" ]; }

# The Node.js and npm fetched when the machine's are missing or too old,
# checked against the registry's own integrity figures written here.
NODE_VERSION=22.24.0
NPM_VERSION=10.9.11
declare -A NODE_INTEGRITY=(
  [x64]="sha512-vZYPlB3Ivt4JXaj4/JyQy3FOgL8BrEwEoNMhjDA5NgzfkuuoYq3alI41jqdAMjOXbTp1Uc4mLtkU4YJFeVkKIw=="
  [arm64]="sha512-+QnrFxw9BR1/ucZqYz0vDhgTJ3twG6NC0w3zzOVRdeJvSGgE09t+FWRzTz2IRL2eNUkYx22WFoA28DKqe9mLHg=="
)
NPM_INTEGRITY="sha512-PakPh1DVnNuaxWehZ9dDQcvBAmpJq7knHiDWKGSxT58V11cDVCZzLh2N+pjMUaT2aKbjzfpbgtc8MXMegN7IjA=="
registry="${npm_config_registry:-https://registry.npmjs.org}"
registry="${registry%/}"

fail_node() {
  echo "setup: $1; install Node.js $need_node or later with npm $need_npm or later and run this again" >&2
  exit 1
}

# Fetches one package tarball of the registry into $3 and checks it.
fetch_package() {
  local name=$1 version=$2 out=$3 integrity=$4
  local url="$registry/$name/-/${name##*/}-$version.tgz"
  curl -fsSL --retry 2 -o "$out" "$url" 2>"$out.err" || fail_node "could not fetch $url ($(tr -d '\n' <"$out.err"))"
  local want got
  want=$(printf '%s' "${integrity#sha512-}" | base64 -d | od -An -v -tx1 | tr -d ' \n')
  got=$(sha512sum "$out" | cut -d' ' -f1)
  [ "$want" = "$got" ] || fail_node "$url does not match its known checksum"
}

fetch_node() {
  local arch
  case "$(uname -m)" in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *) fail_node "no Node.js to fetch for this machine ($(uname -m))" ;;
  esac
  local work
  work=$(mktemp -d .tools.XXXXXX)
  # shellcheck disable=SC2064
  trap "rm -rf '$PWD/$work'; remove_policy" EXIT
  fetch_package "node-linux-$arch" "$NODE_VERSION" "$work/node.tgz" "${NODE_INTEGRITY[$arch]}"
  fetch_package npm "$NPM_VERSION" "$work/npm.tgz" "$NPM_INTEGRITY"
  mkdir -p "$work/node/lib/node_modules/npm" "$work/node/bin"
  tar -xzf "$work/node.tgz" -C "$work/node" --strip-components=1 package/bin/node
  tar -xzf "$work/npm.tgz" -C "$work/node/lib/node_modules/npm" --strip-components=1
  ln -s ../lib/node_modules/npm/bin/npm-cli.js "$work/node/bin/npm"
  ln -s ../lib/node_modules/npm/bin/npx-cli.js "$work/node/bin/npx"
  "$work/node/bin/node" --version >/dev/null || fail_node "the fetched Node.js does not run here"
  mkdir -p .tools
  rm -rf .tools/node
  mv "$work/node" .tools/node
  rm -rf "$work"
  trap remove_policy EXIT
  source scripts/env.sh
}

node_found=""
npm_found=""
command -v node >/dev/null 2>&1 && node_found=$(node --version 2>/dev/null | sed 's/^v//')
command -v npm >/dev/null 2>&1 && npm_found=$(npm --version 2>/dev/null)
why=""
if [ -z "$node_found" ]; then
  why="no Node.js on PATH"
elif ! at_least "$node_found" "$need_node"; then
  why="the interface build needs Node.js $need_node or later, found $node_found"
elif [ -z "$npm_found" ]; then
  why="no npm on PATH"
elif ! at_least "$npm_found" "$need_npm"; then
  why="the lock file needs npm $need_npm or later, found $npm_found"
fi
if [ -n "$why" ]; then
  fetch_node
  echo "setup: $why: fetched Node.js $NODE_VERSION and npm $NPM_VERSION from the npm registry into .tools/node, which the project's scripts use from now on"
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.vantrel-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
