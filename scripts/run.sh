#!/usr/bin/env bash
# Sets up, builds and starts Vantrel Space on the local backend.
# Without a desktop session (no DISPLAY) the window opens under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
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

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  ./build/vantrel-desktop "$@"
else
  xvfb-run -a -s "-screen 0 1600x1000x24" ./build/vantrel-desktop "$@"
fi
