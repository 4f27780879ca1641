#!/usr/bin/env bash
# Sets up, builds and starts Vantrel Space on the local backend.
# Without a desktop session (no DISPLAY) the window opens under Xvfb, and
# without a session bus on a bus of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# After the set-up, which may have fetched the Node.js the backend runs on.
source scripts/env.sh
scripts/build.sh

backend_pid=""
if [ -f backend/local/server.mjs ] && [ -z "${VANTREL_NO_LOCAL_BACKEND:-}" ]; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/vantrel-local-backend"
  # The folder holds the backend's token signing secret: its user's alone.
  (umask 077 && mkdir -p "$data")
  chmod 700 "$data"
  (umask 077 && exec node backend/local/server.mjs --data "$data" --seed) &
  backend_pid=$!
  trap '[ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null || true' EXIT
fi

window=(./build/vantrel-desktop "$@")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  window=(xvfb-run -a -s "-screen 0 1600x1000x24" "${window[@]}")
fi
# The web view asks the session bus for its services; where there is none
# it would try to start one through dbus-launch and warn that it cannot.
# No accessibility bus serves a bus of our own, so GTK is not sent to look.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; then
  export NO_AT_BRIDGE=1
  window=(dbus-run-session -- "${window[@]}")
fi
"${window[@]}"
