#!/usr/bin/env bash
# Runs end-to-end test files (all of tests/e2e by default), several at once.
# Each file gets a network namespace of its own where the system allows it, so
# the local backend's fixed loopback port never collides between files.
set -uo pipefail
cd "$(dirname "$0")/.."

files=("$@")
[ ${#files[@]} -eq 0 ] && files=(tests/e2e/*.test.mjs)

# Most of an end-to-end file's time is waiting on the window and the
# backend, so even two cores take two files at once.
half=$(( $(nproc) / 2 ))
jobs=${E2E_JOBS:-$(( half < 2 ? 2 : half ))}
(( jobs < 1 )) && jobs=1
(( jobs > 4 )) && jobs=4
isolate=0
if unshare -n ip link set lo up 2>/dev/null; then isolate=1; else jobs=1; fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_one() {
  local file=$1 log
  log="$2/$(basename "$file").log"
  # A file ends when its tests do, even if a failed one left a handle open.
  # No key repeat (-r): on a busy machine a key's release can come late
  # enough for the X server to repeat a key the test pressed once.
  local cmd=(xvfb-run -a -s "-screen 0 1600x1000x24 -r" node --test --test-concurrency=1 --test-timeout=900000 --test-force-exit "$file")
  if [ "$3" = 1 ]; then
    unshare -n bash -c 'ip link set lo up && exec "$@"' _ "${cmd[@]}" >"$log" 2>&1
  else
    "${cmd[@]}" >"$log" 2>&1
  fi
  echo $? >"$log.rc"
}
export -f run_one

printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -I{} bash -c 'run_one "$1" "$2" "$3"' _ {} "$logs" "$isolate"

pass=0
fail=0
bad=()
for file in "${files[@]}"; do
  log="$logs/$(basename "$file").log"
  echo "--- $file"
  cat "$log"
  p=$(grep -E '^# pass [0-9]+' "$log" | tail -1 | awk '{print $3}')
  f=$(grep -E '^# fail [0-9]+' "$log" | tail -1 | awk '{print $3}')
  pass=$((pass + ${p:-0}))
  fail=$((fail + ${f:-0}))
  rc=$(cat "$log.rc" 2>/dev/null || echo 1)
  if [ "$rc" != 0 ]; then
    bad+=("$file")
    [ "${f:-0}" = 0 ] && fail=$((fail + 1))
  fi
done
echo
for b in "${bad[@]}"; do echo "end-to-end file failed: $b"; done
echo "end-to-end: $pass passed, $fail failed"
[ ${#bad[@]} -eq 0 ]
