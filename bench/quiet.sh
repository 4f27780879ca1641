#!/usr/bin/env bash
# Runs one benchmark the way its figures may be recorded: on a quiet machine
# (1-minute load under 2 before, nothing else runnable after), the benchmark and its Xvfb pinned
# to the same four cores, in a network namespace of its own (the local
# backend's port is fixed), with the load printed before and after. Xvfb
# repeats no key (-r): a key the benchmark types once is never doubled.
#   bench/quiet.sh bench/idle.mjs [its arguments]
# QUIET_CORES picks the cores (default 0-3); QUIET_WAIT how many seconds to
# wait for the load to fall (default 300).
set -uo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: bench/quiet.sh BENCHMARK [ARGS]" >&2; exit 2; }
cores=${QUIET_CORES:-0-3}
load1() { cut -d' ' -f1 /proc/loadavg; }
quiet() { awk -v l="$(load1)" 'BEGIN { exit !(l < 2) }'; }
waited=0
until quiet; do
  if (( waited >= ${QUIET_WAIT:-300} )); then
    echo "bench/quiet.sh: load $(load1) did not fall under 2; no figures taken" >&2
    exit 3
  fi
  sleep 5
  waited=$((waited + 5))
done
echo "bench/quiet.sh: $* on cores $cores; load before: $(cat /proc/loadavg)"
if unshare -n ip link set lo up 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$@"' _ \
    taskset -c "$cores" xvfb-run -a -s "-screen 0 1600x1000x24 -r" node "$@"
else
  taskset -c "$cores" xvfb-run -a -s "-screen 0 1600x1000x24 -r" node "$@"
fi
rc=$?
# The 1-minute figure after a run includes the benchmark's own work; what
# else ran beside it shows as runnable tasks once it has ended.
echo "bench/quiet.sh: load after (includes the benchmark's own work): $(cat /proc/loadavg)"
others=$(awk '{ split($4, r, "/"); print r[1] - 1 }' /proc/loadavg)
if (( others > 1 )); then
  echo "bench/quiet.sh: $others other tasks runnable at the end: the machine was not quiet; run again"
fi
exit $rc
