#!/usr/bin/env bash
# Configures and builds the program (and, where googletest is installed, the
# native tests) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
# The Node.js of PATH, which may be the one scripts/setup.sh fetched.
node=$(command -v node) || { echo "build: no Node.js on PATH; run scripts/setup.sh first" >&2; exit 1; }
npm=$(command -v npm) || { echo "build: no npm on PATH; run scripts/setup.sh first" >&2; exit 1; }
tests=${VANTREL_BUILD_TESTS:-}
if [ -z "$tests" ]; then
  tests=OFF
  [ -f /usr/include/gtest/gtest.h ] && tests=ON
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DNODE="$node" -DNPM="$npm" -DVANTREL_BUILD_TESTS="$tests" >/dev/null
cmake --build build -j"$(nproc)"
