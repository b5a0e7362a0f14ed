#!/usr/bin/env bash
# The end-to-end suite against real IRC servers: for each build (64-bit and
# 32-bit Linux) and each server (ngIRCd, InspIRCd), start the server on a
# free port of 127.0.0.1, run velkirc_e2e_tests against it through the
# stand-in host, stop the server. Prints one summary line per pair and
# exits non-zero if anything failed.
#
#   tests/e2e/run.sh
#
# E2E_BUILD_DIRS   build directories, relative to the repo (default
#                  "build/linux64 build/linux32", configured with the
#                  presets of those names; any other must be configured)
# E2E_SERVERS      servers to run against (default "ngircd inspircd")
# E2E_TIMEOUT      seconds one run of the suite may take (default 300)
# Extra arguments go to the test executable (e.g. --gtest_filter=...).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
server_script="$root/tests/servers/irc-server.sh"
build_dirs="${E2E_BUILD_DIRS:-build/linux64 build/linux32}"
servers="${E2E_SERVERS:-ngircd inspircd}"
timeout_s="${E2E_TIMEOUT:-300}"
jobs="$(nproc 2>/dev/null || echo 2)"

work="$(mktemp -d "${TMPDIR:-/tmp}/velkirc-e2e.XXXXXX")"
rundir=""
cleanup() {
    if [[ -n "$rundir" ]]; then "$server_script" stop "$rundir" >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=0
summary=()

for dir in $build_dirs; do
    name="$(basename "$dir")"
    exe="$root/$dir/tests/e2e/velkirc_e2e_tests"
    build_log="$work/$name-build.log"
    {
        case "$dir" in
            build/linux64|build/linux32) cmake --preset "$name" ;;
            *) [[ -f "$root/$dir/CMakeCache.txt" ]] || { echo "$dir is not configured (and not a preset)"; false; } ;;
        esac
    } >"$build_log" 2>&1 && cmake --build "$root/$dir" --target velkirc velkirc_e2e_tests -j "$jobs" >>"$build_log" 2>&1
    if [[ $? -ne 0 || ! -x "$exe" ]]; then
        echo "=== $name: build FAILED"
        tail -n 40 "$build_log"
        summary+=("$name: build FAILED")
        failed=1
        continue
    fi

    for server in $servers; do
        rundir="$work/$name-$server"
        log="$work/$name-$server.log"
        echo "=== $name against $server"
        if ! port="$("$server_script" start "$server" "$rundir" 2>"$work/start.err")"; then
            cat "$work/start.err"
            summary+=("$name $server: server did not start")
            failed=1
            rundir=""
            continue
        fi
        began=$SECONDS
        # the TLS tests need the TLS ports that only some configs have
        only=()
        [[ -f "$rundir/tls-port" ]] || only=(--gtest_filter=-TlsE2e.*)
        # Output goes to a file, not a pipe: the suite restarts the server,
        # and a pipe would stay open as long as that server runs.
        (cd "$rundir" && VELKIRC_IRC_SERVER="$server" VELKIRC_IRC_PORT="$port" \
            VELKIRC_IRC_RUNDIR="$rundir" VELKIRC_IRC_SERVER_SCRIPT="$server_script" \
            timeout -k 10 "$timeout_s" "$exe" --gtest_color=no "${only[@]}" "$@") >"$log" 2>&1
        rc=$?
        took=$((SECONDS - began))
        "$server_script" stop "$rundir" >/dev/null 2>&1 || true
        passed_n="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -n 1)"
        failed_n="$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -n 1)"
        skipped_n="$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -n 1)"
        line="$name $server: ${passed_n:-0} passed, ${failed_n:-0} failed, ${skipped_n:-0} skipped, ${took}s"
        grep -h '^\[ measure  \]' "$log" | sed 's/^/    /'
        # Every test must have run: a skip here means the suite did not see the server.
        if [[ $rc -ne 0 || -n "$failed_n" || -n "$skipped_n" || -z "$passed_n" ]]; then
            (( rc == 124 || rc == 137 )) && line+=" (timed out after ${timeout_s}s)"
            (( rc != 0 && rc != 1 && rc != 124 && rc != 137 )) && line+=" (exit code $rc)"
            echo "--- $log:"
            cat "$log"
            echo "--- end of $server's log:"
            tail -n 20 "$rundir/server.log" "$rundir/inspircd.log" 2>/dev/null
            line+="  FAILED"
            failed=1
        fi
        echo "$line"
        summary+=("$line")
        rundir=""
    done
done

echo
echo "end-to-end summary:"
printf '  %s\n' "${summary[@]}"
exit "$failed"
