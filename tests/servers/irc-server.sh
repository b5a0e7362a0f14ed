#!/usr/bin/env bash
# Start and stop a real IRC server (ngIRCd or InspIRCd) on 127.0.0.1 for
# velkirc's end-to-end tests and demo.
#
#   irc-server.sh start ngircd|inspircd RUNDIR   -> prints the port
#   irc-server.sh stop RUNDIR
#
# RUNDIR gets the generated config, server.log, pid and port.  Several
# servers can run at once, each in its own RUNDIR.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
START_TIMEOUT="${IRC_SERVER_START_TIMEOUT:-20}"   # seconds
STOP_TIMEOUT="${IRC_SERVER_STOP_TIMEOUT:-10}"     # seconds before KILL

die() { echo "irc-server.sh: $*" >&2; exit 1; }

usage() {
    echo "usage: $0 start ngircd|inspircd RUNDIR" >&2
    echo "       $0 stop RUNDIR" >&2
    exit 2
}

# Is PID a live process (not a zombie)?
alive() {
    local pid="$1" state
    [[ -r "/proc/$pid/stat" ]] || return 1
    state="$(sed -e 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" || return 1
    [[ -n "$state" && "$state" != Z && "$state" != X ]]
}

# Is PID one of our IRC servers (guards against a reused pid)?
is_server() {
    local pid="$1"
    alive "$pid" || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -Eq '(^|/)(ngircd|inspircd) '
}

free_port() {
    if command -v python3 >/dev/null 2>&1; then
        python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
        return
    fi
    local p
    for _ in $(seq 1 100); do
        p=$(( 20000 + RANDOM % 40000 ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"; return
        fi
    done
    die "no free port found"
}

# True once PORT on 127.0.0.1 accepts a TCP connection.
port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# True if PORT is listened on by process PID (when ss can tell us).
port_owned_by() {
    local port="$1" pid="$2" out
    command -v ss >/dev/null 2>&1 || return 0
    out="$(ss -Htlnp "sport = :$port" 2>/dev/null)" || return 0
    [[ "$out" != *"pid="* ]] && return 0      # ss cannot see owners: trust it
    [[ "$out" == *"pid=$pid,"* ]]
}

ensure_installed() {
    local bin="$1" pkg="$2"
    command -v "$bin" >/dev/null 2>&1 && return 0
    [[ -x "/usr/sbin/$bin" ]] && return 0
    if [[ "$(id -u)" != 0 ]]; then
        die "'$bin' is not installed; install the Debian package: sudo apt-get install $pkg"
    fi
    echo "irc-server.sh: installing $pkg" >&2
    # Debian would start the packaged system-wide service on install; keep
    # it from doing so unless a policy for that is already in place.
    local policy=/usr/sbin/policy-rc.d made_policy=0
    if [[ ! -e "$policy" ]]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && made_policy=1
    fi
    local rc=0
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q "$pkg" >&2 || { apt-get update -q >&2 && apt-get install -y -q "$pkg" >&2; } || rc=$?
    (( made_policy )) && rm -f "$policy"
    (( rc == 0 )) || die "apt-get install $pkg failed"
}

server_bin() {
    local bin="$1"
    command -v "$bin" 2>/dev/null || echo "/usr/sbin/$bin"
}

cmd_start() {
    local kind="$1" rundir="$2" pkg bin
    case "$kind" in
        ngircd) pkg=ngircd ;;
        inspircd) pkg=inspircd ;;
        *) usage ;;
    esac
    mkdir -p "$rundir"
    rundir="$(cd "$rundir" && pwd)"
    if [[ -f "$rundir/pid" ]] && is_server "$(cat "$rundir/pid")"; then
        die "a server is already running in $rundir (pid $(cat "$rundir/pid")); stop it first"
    fi
    rm -f "$rundir/pid" "$rundir/port" "$rundir/strict-port" "$rundir/inspircd.log"
    ensure_installed "$kind" "$pkg"
    bin="$(server_bin "$kind")"

    local conf="$rundir/$kind.conf" port pid deadline
    # IRC_SERVER_PORT forces the first port tried (used to test the retry).
    local want="${IRC_SERVER_PORT:-}"
    # ngIRCd reads snippets from its IncludeDir: give it an empty one.
    [[ "$kind" == ngircd ]] && mkdir -p "$rundir/conf.d"
    for _ in 1 2 3 4 5; do
        if [[ -n "$want" ]]; then port="$want"; want=""; else port="$(free_port)"; fi
        # a second port, for the strict flood class of a config that has one
        local strict
        strict="$(free_port)"
        sed -e "s|@PORT@|$port|g" -e "s|@STRICT_PORT@|$strict|g" -e "s|@RUNDIR@|$rundir|g" \
            "$HERE/$kind.conf.in" >"$conf"
        if grep -q "port=\"$strict\"" "$conf"; then echo "$strict" >"$rundir/strict-port"; fi
        local -a cmd
        if [[ "$kind" == ngircd ]]; then
            cmd=("$bin" -n -f "$conf")
        else
            cmd=("$bin" --nofork --config="$conf")
            [[ "$(id -u)" == 0 ]] && cmd+=(--runasroot)
        fi
        "${cmd[@]}" >"$rundir/server.log" 2>&1 </dev/null &
        pid=$!
        echo "$pid" >"$rundir/pid"

        deadline=$(( SECONDS + START_TIMEOUT ))
        local taken=0
        while alive "$pid" && (( SECONDS < deadline )); do
            if port_open "$port"; then
                if port_owned_by "$port" "$pid"; then
                    echo "$port" >"$rundir/port"
                    echo "$port"
                    return 0
                fi
                taken=1     # another process got the port first
                break
            fi
            sleep 0.05
        done
        if alive "$pid"; then
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            rm -f "$rundir/pid"
            if (( taken )); then
                echo "irc-server.sh: port $port was taken by another process, trying another" >&2
                continue
            fi
            die "$kind did not listen on 127.0.0.1:$port within ${START_TIMEOUT}s; see $rundir/server.log"
        fi
        rm -f "$rundir/pid"
        # Only a lost race for the port is worth another try.
        if ! grep -qi 'address already in use' "$rundir/server.log"; then
            echo "irc-server.sh: $kind exited at start; end of $rundir/server.log:" >&2
            tail -n 8 "$rundir/server.log" >&2 || true
            exit 1
        fi
        echo "irc-server.sh: port $port was taken by another process, trying another" >&2
    done
    die "$kind failed to start; see $rundir/server.log"
}

cmd_stop() {
    local rundir="$1" pid deadline
    [[ -f "$rundir/pid" ]] || { echo "irc-server.sh: no server recorded in $rundir" >&2; return 0; }
    pid="$(cat "$rundir/pid")"
    if is_server "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        kill -CONT "$pid" 2>/dev/null || true   # a server a test left stopped (SIGSTOP)
        deadline=$(( SECONDS + STOP_TIMEOUT ))
        while alive "$pid" && (( SECONDS < deadline )); do sleep 0.05; done
        if alive "$pid"; then
            echo "irc-server.sh: pid $pid ignored TERM, sending KILL" >&2
            kill -KILL "$pid" 2>/dev/null || true
            deadline=$(( SECONDS + 5 ))
            while alive "$pid" && (( SECONDS < deadline )); do sleep 0.05; done
            alive "$pid" && die "pid $pid is still running"
        fi
    fi
    rm -f "$rundir/pid" "$rundir/port" "$rundir/strict-port"
}

case "${1:-}" in
    start) [[ $# -eq 3 ]] || usage; cmd_start "$2" "$3" ;;
    stop)  [[ $# -eq 2 ]] || usage; cmd_stop "$2" ;;
    *) usage ;;
esac
