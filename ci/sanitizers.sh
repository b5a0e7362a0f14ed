#!/usr/bin/env bash
# The unit suite under the sanitizers, from the presets in CMakePresets.json:
#   build/asan  AddressSanitizer and UBSan: every ctest test, with
#               LeakSanitizer on, so every test process must end without a
#               leak once the host has unloaded the plugin (connections, nick
#               copies, listeners and queued records included).
#   build/tsan  ThreadSanitizer: the tests that run threads (the plugin's
#               listeners, XPThreads of their own, floods and shutdown races).
# Every sanitizer writes its reports into <build>/sanitizer-reports/; any
# report there fails the run, also one from a test that otherwise passed.
#
#   ci/sanitizers.sh            both
#   ci/sanitizers.sh asan       one of them
# TSAN_TESTS      the ctest -R filter of the ThreadSanitizer run
# BUILD_PREFIX    where the build directories go (default build/, giving the
#                 presets' own build/asan and build/tsan)
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc 2>/dev/null || echo 2)"
prefix="${BUILD_PREFIX:-build/}"
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan tsan)

# The suites whose tests run more than one thread.
threaded='^(Events|Slots|SlotDescriptor|Stress|ShutdownRace|Listener|Threads|ThreadsDeathTest|Smoke|Natives|ScriptInput|HostileLinesDelivered|ServerQuirks|StalledServer|SendPacing|Connector|ConnectBound|Reconnect|LoginReconnect|LoginOnTheLoop|LoginThroughThePlugin|AddressConnect|TlsReconnect|PluginTls)\.'
tsan_tests="${TSAN_TESTS:-$threaded}"

failed=()

# Configures and builds a preset, runs ctest with the given arguments, and
# fails on a failed test or on any sanitizer report.
run_stage() {
  local preset=$1; shift
  local dir="$root/$prefix$preset"
  local reports="$dir/sanitizer-reports"
  local log="$dir/sanitizer-build.log"
  mkdir -p "$dir"
  echo "=== $preset: build in $dir"
  if ! cmake --preset "$preset" -B "$dir" > "$log" 2>&1 || ! cmake --build "$dir" -j "$jobs" >> "$log" 2>&1; then
    tail -n 40 "$log"
    failed+=("$preset build")
    return
  fi
  rm -rf "$reports"
  mkdir -p "$reports"
  echo "=== $preset: tests"
  log="$dir/sanitizer-tests.log"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") > "$log" 2>&1
  local rc=$?
  grep -E '[0-9]+% tests passed' "$log" || tail -n 20 "$log"
  if [ $rc -ne 0 ]; then
    grep -E '\(Failed\)|\(Subprocess|\(Timeout\)|\*\*\*Exception' "$log" | head -n 40
    failed+=("$preset tests")
  fi
  if [ -n "$(find "$reports" -type f)" ]; then
    echo "--- $preset: sanitizer reports"
    for report in "$reports"/*; do
      echo "--- $report"
      head -n 60 "$report"
    done
    failed+=("$preset reports")
  fi
}

for stage in "${stages[@]}"; do
  case "$stage" in
    asan)
      ASAN_OPTIONS="detect_leaks=1:log_path=$root/${prefix}asan/sanitizer-reports/asan" \
      UBSAN_OPTIONS="print_stacktrace=1:log_path=$root/${prefix}asan/sanitizer-reports/ubsan" \
        run_stage asan
      ;;
    tsan)
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$root/${prefix}tsan/sanitizer-reports/tsan" \
        run_stage tsan -R "$tsan_tests"
      ;;
    *)
      echo "unknown stage $stage (asan or tsan)"
      failed+=("$stage")
      ;;
  esac
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "sanitizers: failed: ${failed[*]}"
  exit 1
fi
echo "sanitizers: clean"
