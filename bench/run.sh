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
#   VELKIRC_BENCH_STALLED_CALLS  ircSay calls against servers that read nothing (default 500000)
#   VELKIRC_BENCH_CALLGRIND_MESSAGES  messages of the instruction count under callgrind (default 20000)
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
stalled_calls=${VELKIRC_BENCH_STALLED_CALLS:-500000}
callgrind_messages=${VELKIRC_BENCH_CALLGRIND_MESSAGES:-20000}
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
run stalled "$bin/velkirc_e2e_load" stalled --calls "$stalled_calls" --repeat "$repeat"

# The plugin's own instructions per received channel message: the one-slot
# flood under callgrind; the listener (IRC::run) and the drain
# (n_EventPoll), less what the stand-in host does for them: every function
# of its script interface the drain calls (the callback's exec, push,
# allot, release, find) and its log function.
instructions() {
  out=$logs/callgrind.out
  echo "running instructions (callgrind) ..." >&2
  if ! valgrind --tool=callgrind --callgrind-out-file="$out" "$bin/velkirc_e2e_load" flood --slots 1 \
       --messages "$callgrind_messages" >/dev/null 2>"$logs/callgrind.log"; then
    echo "ROW|plugin instructions per received message|no result (see $logs/callgrind.log)|-|-|no" >>"$rows"
    status=1
    return
  fi
  callgrind_annotate --inclusive=yes --threshold=100 "$out" >"$logs/callgrind.txt" 2>/dev/null
  awk -v n="$callgrind_messages" '
    function ir() { v = $1; gsub(",", "", v); return v + 0 }
    /[ :]IRC::run\(\) \[/ { plugin += ir() }
    /[ :]n_EventPoll\(tagAMX\*, int const\*\) \[/ { plugin += ir() }
    /host::.*::(op[A-Z][A-Za-z]*|logFunction)\(/ { host += ir() }
    END {
      per = (plugin - host) / n
      printf "ROW|plugin instructions per received message (listener and drain, callgrind, %d messages)|%.0f|instructions|<= 1500|%s\n", n, per, per <= 1500 ? "yes" : "no"
    }' "$logs/callgrind.txt" >>"$rows"
}
instructions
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
