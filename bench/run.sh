#!/bin/sh
# Builds the release benchmarks and runs all of them, then prints one
# table: figure, value, unit, goal, met. Exits 1 when a goal was missed.
#
#   bench/run.sh
#
# Settings (environment):
#   VELKIRC_BENCH_DIR            build directory (default: build/bench, the "bench" preset's)
#   VELKIRC_BENCH_MESSAGES       messages for the one-slot run (default 100000, about a minute)
#   VELKIRC_BENCH_MESSAGES_FIVE  messages per slot for the five-slot run (default 20000)
#   VELKIRC_BENCH_STALL_MESSAGES flood of the ircSay stall run (default 20000)
#   VELKIRC_BENCH_IDLE_SECONDS   length of the idle run (default 10)
#   VELKIRC_BENCH_REPEAT         disconnect and Unload runs (default 5)
#   VELKIRC_BENCH_TLS_MESSAGES   messages each way of the TLS echo run (default 100000)
# Every program's full output is kept in <build>/bench-logs/.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELKIRC_BENCH_DIR:-$root/build/bench}
messages=${VELKIRC_BENCH_MESSAGES:-100000}
messages_five=${VELKIRC_BENCH_MESSAGES_FIVE:-20000}
stall_messages=${VELKIRC_BENCH_STALL_MESSAGES:-20000}
idle_seconds=${VELKIRC_BENCH_IDLE_SECONDS:-10}
repeat=${VELKIRC_BENCH_REPEAT:-5}
tls_messages=${VELKIRC_BENCH_TLS_MESSAGES:-100000}

if [ "$build" = "$root/build/bench" ]; then
  (cd "$root" && cmake --preset bench >/dev/null)
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKIRC_BENCH=ON -DVELKIRC_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target velkirc velkirc_micro_bench velkirc_e2e_load >/dev/null

logs=$build/bench-logs
mkdir -p "$logs"
rows=$logs/rows.txt
: >"$rows"
status=0

# run NAME PROGRAM ARGS...: the program's stderr goes to its log, its rows
# to the table; a program that fails marks the run failed.
run() {
  name=$1
  shift
  echo "running $name ..." >&2
  if ! "$@" 2>"$logs/$name.log"; then
    status=1
  fi
  grep '^ROW|' "$logs/$name.log" >>"$rows" || {
    echo "ROW|$name|no result (see $logs/$name.log)|-|-|no" >>"$rows"
    status=1
  }
}

bin=$build/bench
run micro "$bin/velkirc_micro_bench"
run flood1 "$bin/velkirc_e2e_load" flood --slots 1 --messages "$messages"
run flood5 "$bin/velkirc_e2e_load" flood --slots 5 --messages "$messages_five"
run stall "$bin/velkirc_e2e_load" stall --messages "$stall_messages"
run idle "$bin/velkirc_e2e_load" idle --seconds "$idle_seconds"
run disconnect "$bin/velkirc_e2e_load" disconnect --repeat "$repeat"
if grep -q '^VELKIRC_TLS_ON:INTERNAL=ON' "$build/CMakeCache.txt"; then
  cmake --build "$build" --target velkirc_tls_echo >/dev/null
  "$root/tests/tls/servers.sh" start "$build/tls-servers" >/dev/null
  run tls "$bin/velkirc_tls_echo" "$build/tls-servers/env" "$tls_messages"
  "$root/tests/tls/servers.sh" stop "$build/tls-servers"
fi

cores=$(nproc 2>/dev/null || echo "?")
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
echo
echo "velkirc benchmarks, release build in $build"
echo "machine: $cores cores${cpu:+, $cpu} (the goals are set for 2 cores)"
echo "the plugin's stdout traces went to /dev/null, as a server console redirected to a file"
echo
awk -F'|' '
  BEGIN { n = 0; w[1] = length("figure"); w[2] = length("value"); w[3] = length("unit"); w[4] = length("goal"); w[5] = length("met") }
  /^ROW\|/ {
    n++
    for (i = 2; i <= 6; i++) { cell[n, i - 1] = $i; if (length($i) > w[i - 1]) w[i - 1] = length($i) }
  }
  function line(a, b, c, d, e) { printf "%-*s  %*s  %-*s  %-*s  %s\n", w[1], a, w[2], b, w[3], c, w[4], d, e }
  END {
    line("figure", "value", "unit", "goal", "met")
    rule = ""; for (i = 1; i <= 5; i++) { s = ""; for (j = 0; j < w[i]; j++) s = s "-"; rule = rule s (i < 5 ? "  " : "") }
    print rule
    for (r = 1; r <= n; r++) line(cell[r, 1], cell[r, 2], cell[r, 3], cell[r, 4], cell[r, 5])
  }' "$rows"

if grep -q '|no$' "$rows"; then
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo
  echo "a goal was missed or a run failed; the logs are in $logs"
fi
exit "$status"
