#!/usr/bin/env bash
# Sets up, builds and runs every test: native (ctest), interface (vitest),
# local backend contract tests and end-to-end tests of the real program.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests || exit 1
# After the set-up, which may have fetched the Node.js the tests run on.
source scripts/env.sh
scripts/build.sh || exit 1
echo "set-up and build: $SECONDS s"

# Every step's temporary files go in one folder of the run's own, removed at
# the end, whatever a test left in it.
VANTREL_TEST_TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-test.XXXXXX") || exit 1
# Tests run as root hand folders of their own to an unprivileged user, who
# must be able to pass through this one to reach them.
chmod 711 "$VANTREL_TEST_TMPDIR"
export VANTREL_TEST_TMPDIR TMPDIR=$VANTREL_TEST_TMPDIR
trap 'rm -rf "$VANTREL_TEST_TMPDIR"' EXIT

failed=()
passed=()
step() {
  local name=$1
  shift
  echo
  echo "==> $name"
  local began=$SECONDS
  if "$@"; then passed+=("$name"); else failed+=("$name"); fi
  echo "<== $name: $((SECONDS - began)) s"
}

step "native tests (ctest)" bash -c 'cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300'
step "interface typecheck" npx tsc -p ui/tsconfig.json --noEmit
step "interface layers" node scripts/check-layers.mjs
step "interface tests (vitest)" npx vitest run --config ui/vite.config.ts
if compgen -G "backend/test/*.test.mjs" >/dev/null; then
  step "local backend tests" node --test --test-concurrency=1 backend/test/*.test.mjs
fi
export E2E_ARTIFACTS="${E2E_ARTIFACTS:-$PWD/.e2e-artifacts}"
step "end-to-end tests" bash scripts/e2e.sh
[ -d "$E2E_ARTIFACTS" ] && echo "end-to-end screenshots: $E2E_ARTIFACTS"

echo
echo "suites: ${#passed[@]} passed, ${#failed[@]} failed ($SECONDS s in all)"
for f in "${failed[@]}"; do echo "  failed: $f"; done
[ ${#failed[@]} -eq 0 ]
