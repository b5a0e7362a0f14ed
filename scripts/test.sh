#!/usr/bin/env bash
# Builds velkirc and runs every test: the unit suites of the 64-bit and the
# 32-bit Linux builds and of an old Linux (Debian 11 i386), the Windows
# build, its export table and its unit suite under wine, the sanitizer
# builds, the end-to-end suite against real IRC servers, the logins against
# services, the fuzz targets for a bounded time, the console test and the
# echo example compiled and run in the script interpreter.
# Installs what it needs when run as root. Ends with one line "N passed, N
# failed".
#
#   scripts/test.sh              everything
#   scripts/test.sh quick        the 64-bit unit suite only
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mode="${1:-all}"
jobs="$(nproc 2>/dev/null || echo 2)"
passed=0
failed=0
failures=()

log_dir="$root/build/test-logs"
mkdir -p "$log_dir"

# Adds the counts of one ctest run (read from its summary line) to the totals.
count_ctest() {
  local name=$1 output=$2 rc=$3 line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$output" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1)); failures+=("$name (no test ran)"); return
  fi
  local bad total
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
  if [ "$bad" -ne 0 ] || [ "$rc" -ne 0 ]; then failures+=("$name"); fi
}

# Runs one stage that is a single check: a command that passes or fails.
check() {
  local name=$1; shift
  echo "=== $name"
  if "$@" > "$log_dir/$name.log" 2>&1; then
    passed=$((passed + 1)); echo "    ok"
  else
    failed=$((failed + 1)); failures+=("$name"); echo "    FAILED, log:"; tail -n 60 "$log_dir/$name.log"
  fi
}

# Configures a preset, builds it and runs its ctest suite.
suite() {
  local preset=$1; shift
  echo "=== $preset: build"
  if ! { cmake --preset "$preset" && cmake --build "build/$preset" -j "$jobs"; } > "$log_dir/$preset-build.log" 2>&1; then
    failed=$((failed + 1)); failures+=("$preset build"); tail -n 60 "$log_dir/$preset-build.log"; return
  fi
  echo "=== $preset: tests"
  (cd "build/$preset" && ctest --output-on-failure -j "$jobs" "$@") > "$log_dir/$preset-tests.log" 2>&1
  local rc=$?
  tail -n 3 "$log_dir/$preset-tests.log"
  [ $rc -ne 0 ] && grep -E 'Failed|\*\*\*' "$log_dir/$preset-tests.log" | head -n 40
  count_ctest "$preset tests" "$log_dir/$preset-tests.log" $rc
}

# The unit suite built and run inside the Debian 11 i386 root (glibc 2.31,
# g++ 10, cmake 3.18, which predates presets): an old system is tested, not
# only built for. The end-to-end program is not part of ctest and stays out.
old_root_suite() {
  local dir=build/bullseye-i386 in_root=("$root/scripts/old-root.sh" run)
  echo "=== bullseye-i386: build"
  if ! { "${in_root[@]}" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug &&
         "${in_root[@]}" cmake --build "$dir" -j "$jobs" --target velkirc_tests; } > "$log_dir/bullseye-i386-build.log" 2>&1; then
    failed=$((failed + 1)); failures+=("bullseye-i386 build"); tail -n 60 "$log_dir/bullseye-i386-build.log"; return
  fi
  old_root_tests bullseye-i386
}

# The old root's unit suite run: as built, or (with a library path) loading
# that library in every test that runs the plugin in the stand-in host.
old_root_tests() {
  local name=$1 plugin=${2:-} dir=build/bullseye-i386 in_root=("$root/scripts/old-root.sh" run)
  echo "=== $name: tests"
  # The include check needs the script compiler and interpreter, and the
  # TLS suite openssl's test server, which the old root does not carry; the
  # 64-bit and 32-bit suites run them.
  local elsewhere='^(script_include|tls_servers_start|tls_servers_stop|velkirc_tls_tests_NOT_BUILT)$'
  (cd "$dir" && "${in_root[@]}" env VELKIRC_TEST_PLUGIN="$plugin" ctest --output-on-failure -j "$jobs" -E "$elsewhere") \
    > "$log_dir/$name-tests.log" 2>&1
  local rc=$?
  tail -n 3 "$log_dir/$name-tests.log"
  count_ctest "$name tests" "$log_dir/$name-tests.log" $rc
}

# The unit suite of the Windows build, run under wine by its own script.
wine_suite() {
  echo "=== win32: tests under wine"
  scripts/windows-tests.sh > "$log_dir/win32-tests.log" 2>&1
  local rc=$?
  tail -n 1 "$log_dir/win32-tests.log"
  [ $rc -ne 0 ] && grep -E 'Failed|\*\*\*' "$log_dir/win32-tests.log" | head -n 40
  count_ctest "win32 tests" "$log_dir/win32-tests.log" $rc
}

scripts/install-deps.sh || { echo "cannot install the packages the tests need"; exit 1; }

suite linux64
if [ "$mode" != quick ]; then
  suite linux32
  old_root_suite
  check win32-build-and-exports scripts/windows-build.sh
  wine_suite
  check thread-safety ci/thread-safety.sh
  check sanitizers ci/sanitizers.sh
  check e2e-real-servers tests/e2e/run.sh
  check logins-real-servers tests/services/run.sh
  check fuzz env FUZZ_SECONDS="${FUZZ_SECONDS:-60}" fuzz/run.sh
  check console tests/console_tmux.sh build/linux64
  check script-real-machine tests/script/run.sh build/linux64 build/linux32
  check demo scripts/demo.sh
  check release scripts/release.sh
  # the archived library itself through the suite, on the old system
  version=$(sed -nE 's/^project\(velkirc VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
  old_root_tests bullseye-i386-release "$root/dist/velkirc-$version/velkirc.so"
fi

echo
if [ ${#failures[@]} -ne 0 ]; then
  echo "failed: ${failures[*]}"
fi
echo "test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
