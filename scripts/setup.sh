#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages (when missing)
# and the npm packages of the committed lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git curl ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev nlohmann-json3-dev libbrotli-dev
  googletest libgtest-dev libgmock-dev
  xvfb xauth webkit2gtk-driver
  postgresql-15 xdotool iproute2
  fonts-noto-color-emoji pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio python3-onnx python3-numpy
)
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "setup: Node.js 20 or later is needed for the interface build (found $(node --version))" >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.vantrel-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
