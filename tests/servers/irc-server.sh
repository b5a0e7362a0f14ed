#!/usr/bin/env bash
# Start and stop a real IRC server (ngIRCd or InspIRCd) on 127.0.0.1 for
# velkirc's end-to-end tests and demo.
#
#   irc-server.sh start ngircd|inspircd RUNDIR   -> prints the port
#   irc-server.sh stop RUNDIR
#
# inspircd-services is InspIRCd with the services link, SASL and TLS added
# (inspircd-services.conf.in); services.sh starts it with Anope.
#
# IRC_SERVER_ADDRESS: the address ngIRCd listens on, 127.0.0.1 by default
# ("::1" for a server reached by IPv6 only).
#
# RUNDIR gets the generated config, server.log, pid and port.  Several
# servers can run at once, each in its own RUNDIR.  A config with TLS ports
# (@TLS_PORT@, @SELF_PORT@) gets them written to RUNDIR/tls-port and
# RUNDIR/self-port, and the certificates made in RUNDIR/tls (tls_files).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
START_TIMEOUT="${IRC_SERVER_START_TIMEOUT:-20}"   # seconds
STOP_TIMEOUT="${IRC_SERVER_STOP_TIMEOUT:-10}"     # seconds before KILL

die() { echo "irc-server.sh: $*" >&2; exit 1; }

usage() {
    echo "usage: $0 start ngircd|inspircd|inspircd-services RUNDIR" >&2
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

ADDRESS="${IRC_SERVER_ADDRESS:-127.0.0.1}"

# True once PORT on the server's address accepts a TCP connection.
port_open() {
    (exec 3<>"/dev/tcp/$ADDRESS/$1") 2>/dev/null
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
        inspircd|inspircd-services) pkg=inspircd ;;
        *) usage ;;
    esac
    local -a templates=("$HERE/$kind.conf.in")
    [[ "$kind" == inspircd-services ]] && templates=("$HERE/inspircd.conf.in" "$HERE/inspircd-services.conf.in")
    mkdir -p "$rundir"
    rundir="$(cd "$rundir" && pwd)"
    if [[ -f "$rundir/pid" ]] && is_server "$(cat "$rundir/pid")"; then
        die "a server is already running in $rundir (pid $(cat "$rundir/pid")); stop it first"
    fi
    rm -f "$rundir/pid" "$rundir/port" "$rundir/strict-port" "$rundir/inspircd.log"
    ensure_installed "$pkg" "$pkg"
    bin="$(server_bin "$pkg")"

    local conf="$rundir/$kind.conf" port pid deadline
    # IRC_SERVER_PORT forces the first port tried (used to test the retry).
    local want="${IRC_SERVER_PORT:-}"
    # ngIRCd reads snippets from its IncludeDir: give it an empty one.
    [[ "$kind" == ngircd ]] && mkdir -p "$rundir/conf.d"
    for _ in 1 2 3 4 5; do
        if [[ -n "$want" ]]; then port="$want"; want=""; else port="$(free_port)"; fi
        # a second port, for the strict flood class of a config that has one
        local strict tls self
        strict="$(free_port)" tls="$(free_port)" self="$(free_port)"
        sed -e "s|@PORT@|$port|g" -e "s|@STRICT_PORT@|$strict|g" -e "s|@RUNDIR@|$rundir|g" \
            -e "s|@TLS_PORT@|$tls|g" -e "s|@SELF_PORT@|$self|g" \
            -e "s|@ADDRESS@|$ADDRESS|g" "${templates[@]}" >"$conf"
        if grep -q "port=\"$strict\"" "$conf"; then echo "$strict" >"$rundir/strict-port"; fi
        if grep -q "port=\"$tls\"" "$conf"; then
            tls_files "$rundir"
            echo "$tls" >"$rundir/tls-port"
            echo "$self" >"$rundir/self-port"
        fi
        local -a cmd
        if [[ "$kind" == ngircd ]]; then
            cmd=("$bin" -n -f "$conf")
        else
            cmd=("$bin" --nofork --config="$conf")
            [[ "$(id -u)" == 0 ]] && cmd+=(--runasroot)
        fi
        # In its run directory and without core dumps: InspIRCd with TLS
        # loaded crashes as it exits, and would leave a core wherever the
        # caller stands.
        (cd "$rundir" && ulimit -c 0 && exec "${cmd[@]}") >"$rundir/server.log" 2>&1 </dev/null &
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
            die "$kind did not listen on $ADDRESS port $port within ${START_TIMEOUT}s; see $rundir/server.log"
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

# A test CA, a server certificate it signed for the name localhost only,
# a self-signed one, and a client certificate the CA signed, with
# client.fp: its SHA-256 fingerprint as the server shows it (lower-case
# hex). Made once per run directory, kept across restarts.
tls_files() {
    local dir="$1/tls"
    [[ -f "$dir/client.fp" ]] && return 0
    mkdir -p "$dir"
    (
        cd "$dir"
        ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
        openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.crt -days 30 -subj "/CN=velkirc e2e CA"
        for name in server client; do
            openssl req -new "${ec[@]}" -keyout "$name.key" -out "$name.csr" -subj "/CN=$name.velkirc.test"
        done
        printf 'subjectAltName=DNS:localhost\n' > server.ext
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile server.ext \
            -out server.crt
        openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -out client.crt
        openssl req -x509 "${ec[@]}" -keyout self.key -out self.crt -days 30 -subj "/CN=localhost" \
            -addext "subjectAltName=DNS:localhost"
        openssl x509 -in client.crt -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f' > client.fp
    ) > "$dir/make.log" 2>&1 || die "could not make the TLS certificates; see $dir/make.log"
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
    rm -f "$rundir/pid" "$rundir/port" "$rundir/strict-port" "$rundir/tls-port" "$rundir/self-port"
}

case "${1:-}" in
    start) [[ $# -eq 3 ]] || usage; cmd_start "$2" "$3" ;;
    stop)  [[ $# -eq 2 ]] || usage; cmd_stop "$2" ;;
    *) usage ;;
esac
