#!/usr/bin/env bash
# Runs end-to-end test files (all of tests/e2e by default), several at once.
# Each file gets a network namespace of its own where the system allows it, so
# the local backend's fixed loopback port never collides between files.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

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

# Whatever the tests put in the temporary folder goes with one folder of this
# run's own (scripts/test.sh makes it for all its steps).
own_tmp=""
if [ -z "${VANTREL_TEST_TMPDIR:-}" ]; then
  VANTREL_TEST_TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-test.XXXXXX")
  chmod 711 "$VANTREL_TEST_TMPDIR"
  own_tmp=$VANTREL_TEST_TMPDIR
  export VANTREL_TEST_TMPDIR TMPDIR=$VANTREL_TEST_TMPDIR
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs" ${own_tmp:+"$own_tmp"}' EXIT

# The processes that carry a file's mark in their environment: everything the
# file started, however far down and whatever session or group it made.
marked() {
  grep -lzxF "VANTREL_E2E_RUN=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}
export -f marked

run_one() {
  local file=$1 log mark
  log="$2/$(basename "$file").log"
  mark="$$-$(basename "$file")"
  # A file ends when its tests do, even if a failed one left a handle open.
  # No key repeat (-r): on a busy machine a key's release can come late
  # enough for the X server to repeat a key the test pressed once.
  local cmd=(env "VANTREL_E2E_RUN=$mark" xvfb-run -a -s "-screen 0 1600x1000x24 -r" node --test --test-concurrency=1 --test-timeout=900000 --test-force-exit "$file")
  if [ "$3" = 1 ]; then
    unshare -n bash -c 'ip link set lo up && exec "$@"' _ "${cmd[@]}" >"$log" 2>&1
  else
    "${cmd[@]}" >"$log" 2>&1
  fi
  echo $? >"$log.rc"
  # Nothing a file started outlives it; what did is named, so its cause can be found.
  # xvfb-run signals its X server and returns without waiting for it.
  local pid left=() end=$((SECONDS + 5))
  while [ -n "$(marked "$mark")" ] && ((SECONDS < end)); do sleep 0.1; done
  end=$((SECONDS + 10))
  for pid in $(marked "$mark"); do
    left+=("$pid $(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null | cut -c1-120)")
    kill -TERM "$pid" 2>/dev/null
  done
  ((${#left[@]})) || return 0
  printf 'e2e: still running after the file ended, ended: %s\n' "${left[@]}" >>"$log"
  # An X server given the time to go removes its lock and socket files.
  while [ -n "$(marked "$mark")" ] && ((SECONDS < end)); do sleep 0.1; done
  for pid in $(marked "$mark"); do kill -KILL "$pid" 2>/dev/null; done
  return 0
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
