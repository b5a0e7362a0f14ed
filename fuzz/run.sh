#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan) and
# runs each one for a bounded time on a scratch copy of its seed corpus, so
# the corpus in the repository is never changed. Prints the executions of
# every target and fails on any finding; a finding's input is kept in
# build/fuzz/findings/<target>/ (emptied at the start of the target's run)
# to be turned into a unit test.
#
#   fuzz/run.sh                          every target, FUZZ_SECONDS each (default 60)
#   FUZZ_SECONDS=120 fuzz/run.sh fuzz_inbound
#   FUZZ_BUILD_DIR=build/mine fuzz/run.sh  another build directory
#   build/fuzz/fuzz_natives <input>      replays one input (VELKIRC_FUZZ_TRACE=1 shows the calls)
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_inbound fuzz_tokenize fuzz_natives fuzz_cap_negotiation)

# The longest input per target: long enough for lines past the 8 KiB bound.
max_len() {
  case "$1" in
    fuzz_inbound) echo 20000 ;;
    *) echo 4096 ;;
  esac
}

# Flags of one target. fuzz_natives keeps connections open across inputs;
# a leak check after every input would take most of its time, so its leaks
# are checked once, when the process ends after Unload.
extra_flags() {
  case "$1" in
    fuzz_natives) echo "-detect_leaks=0" ;;
    *) echo "" ;;
  esac
}

echo "=== building the fuzz targets in $build"
if ! { CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja > /dev/null &&
       cmake --build "$build"; }; then
  echo "fuzz: the build failed"
  exit 1
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

failed=()
summary=()
for target in "${targets[@]}"; do
  if [ ! -x "$build/$target" ] || [ ! -d "$root/fuzz/corpus/$target" ]; then
    echo "fuzz: no target or seed corpus named $target"
    failed+=("$target")
    continue
  fi
  work="$scratch/$target"
  findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$work/corpus" "$findings"
  cp "$root/fuzz/corpus/$target/"* "$work/corpus/"
  echo "=== $target: $seconds s"
  (cd "$work" && "$build/$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=30 $(extra_flags "$target") \
      -print_final_stats=1 -artifact_prefix="$findings/" corpus) > "$work/log" 2>&1
  rc=$?
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)"
  summary+=("$target: ${executions:-?} executions (${rate:-?}/s)")
  artifacts="$(find "$findings" -type f | tr '\n' ' ')"
  if [ $rc -ne 0 ] || [ -n "$artifacts" ]; then
    failed+=("$target")
    echo "--- $target: finding (exit $rc); the end of its log:"
    grep -v '^#[0-9]' "$work/log" | tail -n 60
    [ -n "$artifacts" ] && echo "--- inputs kept: $artifacts"
  fi
done

echo
for line in "${summary[@]}"; do echo "$line"; done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"
