#!/usr/bin/env bash
# The echo example as real bytecode against a real IRC server: for each
# build (64-bit and 32-bit Linux: the 32-bit one runs the i386 interpreter),
# compile examples/echo_relay.pwn for a local ngIRCd, run it with
# velkirc-host --script, and let a second client (echo_user.py) check every
# answer, stop the host with SIGTERM and see the bot quit. The host must
# then end by itself with exit status 0, having unloaded the plugin, with no
# fault.
#
#   tests/script/run.sh [BUILD_DIR...]     default: build/linux64 build/linux32
#
# Builds each directory's velkirc and velkirc-host first (the two presets
# are configured when missing). Every wait has a deadline; the server and
# the host are stopped by their process ids.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
servers="$root/tests/servers/irc-server.sh"
STOP_TIMEOUT=15   # seconds for the host to unload after SIGTERM
cd "$root"
[[ $# -gt 0 ]] || set -- build/linux64 build/linux32
command -v embryo_cc >/dev/null || { echo "script run: embryo_cc is missing (apt-get install libembryo-bin)"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/velkirc-script.XXXXXX")"
rundir=""
host_pid=""
cleanup() {
    if [[ -n "$host_pid" ]] && kill -0 "$host_pid" 2>/dev/null; then kill -KILL "$host_pid" 2>/dev/null || true; fi
    if [[ -n "$rundir" ]]; then "$servers" stop "$rundir" >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failed=0
summary=()

# One build against ngIRCd; 0 when every check held.
run_build() {
    local dir=$1 name port log rc
    name="$(basename "$dir")"
    if [[ ! -f "$dir/CMakeCache.txt" ]]; then cmake --preset "$name" >"$work/$name-build.log" 2>&1 || return 1; fi
    cmake --build "$dir" --target velkirc velkirc-host -j 8 >>"$work/$name-build.log" 2>&1 ||
        { tail -n 30 "$work/$name-build.log"; return 1; }
    rundir="$work/$name-server"
    port="$("$servers" start ngircd "$rundir")" || return 1

    # The example as it stands, pointed at this server.
    printf '#define IRC_SERVER "127.0.0.1"\n#define IRC_PORT %s\n#include "%s"\n' \
        "$port" "$root/examples/echo_relay.pwn" >"$work/echo_test.pwn"
    (cd "$work" && embryo_cc -i "$root/$dir" -i "$here/include" -o "$work/echo_test.amx" echo_test.pwn) ||
        { echo "embryo_cc failed"; return 1; }

    log="$work/$name-host.log"
    "$root/$dir/velkirc-host" --script "$work/echo_test.amx" --plugin "$root/$dir/velkirc.so" >"$log" 2>&1 </dev/null &
    host_pid=$!
    python3 "$here/echo_user.py" --port "$port" --stop-pid "$host_pid" >"$work/$name-user.log" 2>&1
    rc=$?
    # The client stops the host itself once its checks are done; not after a failed one.
    (( rc == 0 )) || kill -TERM "$host_pid" 2>/dev/null
    local deadline=$(( SECONDS + STOP_TIMEOUT ))
    while kill -0 "$host_pid" 2>/dev/null && (( SECONDS < deadline )); do sleep 0.1; done
    local host_rc=0
    if kill -0 "$host_pid" 2>/dev/null; then
        kill -KILL "$host_pid" 2>/dev/null
        echo "velkirc-host did not end within ${STOP_TIMEOUT}s"; host_rc=124
    fi
    wait "$host_pid" || host_rc=$?
    host_pid=""
    "$servers" stop "$rundir" >/dev/null 2>&1 || true
    rundir=""
    local ok=1
    (( rc == 0 )) || { echo "the second client's checks failed:"; ok=0; }
    (( host_rc == 0 )) || { echo "velkirc-host exited $host_rc"; ok=0; }
    grep -q '^\[host\] plugin unloaded' "$log" || { echo "the plugin was not unloaded"; ok=0; }
    grep -q '^\[fault\]' "$log" && { echo "faults in the run"; ok=0; }
    if (( !ok )); then
        echo "--- second client:"; sed 's/^/    | /' "$work/$name-user.log"
        echo "--- velkirc-host:"; sed 's/^/    | /' "$log"
        return 1
    fi
    return 0
}

for dir in "$@"; do
    echo "=== $(basename "$dir"): the echo example against ngIRCd"
    if run_build "$dir"; then
        summary+=("$(basename "$dir"): passed")
    else
        summary+=("$(basename "$dir"): FAILED"); failed=1
    fi
done
echo
printf '%s\n' "${summary[@]}"
exit "$failed"
