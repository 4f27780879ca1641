#!/bin/bash
# Records "<pid> <wall clock in microseconds>" in $BENCH_STAMP at the moment
# of the exec, then becomes $BENCH_EXEC (the pid stays the same).
printf '%s %s\n' "$$" "${EPOCHREALTIME//[.,]/}" > "$BENCH_STAMP"
exec "$BENCH_EXEC" "$@"
