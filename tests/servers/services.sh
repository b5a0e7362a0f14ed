#!/usr/bin/env bash
# Start and stop InspIRCd linked to Anope services on 127.0.0.1, with a
# registered test account, for the SASL tests.
#
#   services.sh start RUNDIR   -> prints the plain client port
#   services.sh stop RUNDIR
#
# RUNDIR/services.env (shell syntax) then holds PORT, TLS_PORT, ACCOUNT,
# PASSWORD, CLIENT_CERT and CLIENT_KEY (a client certificate whose
# fingerprint is on the account, for SASL EXTERNAL) and FINGERPRINT,
# STRANGER_CERT and STRANGER_KEY (a client certificate on no account), and
# SERVER_FINGERPRINT (the TLS port's self-signed certificate, to pin).
# Everything is generated into RUNDIR; both servers are stopped by the
# process ids recorded there.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
LINK_TIMEOUT="${SERVICES_LINK_TIMEOUT:-30}"   # seconds for Anope to link and register
STOP_TIMEOUT="${IRC_SERVER_STOP_TIMEOUT:-10}"
ACCOUNT="velkbot"

die() { echo "services.sh: $*" >&2; exit 1; }
usage() { echo "usage: $0 start|stop RUNDIR" >&2; exit 2; }

alive() { [[ -r "/proc/$1/stat" ]] && ! sed -e 's/^.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^[ZX] '; }
is_anope() { alive "$1" && tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -Eq '(^|/)anope '; }

free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

random_word() { python3 -c 'import secrets; print(secrets.token_hex(12))'; }

# A self-signed certificate and key: make_cert NAME CN DIR
make_cert() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" \
        -keyout "$3/$1-key.pem" -out "$3/$1-cert.pem" >/dev/null 2>&1 ||
        die "openssl could not make the $1 certificate"
}

# SHA-256 of the certificate's DER form, lowercase hex without colons
# (the form InspIRCd hands to services).
fingerprint() {
    openssl x509 -in "$1" -noout -fingerprint -sha256 | sed -e 's/^.*=//' -e 's/://g' | tr 'A-F' 'a-f'
}

start_anope() {
    local dir="$rundir/anope"
    mkdir -p "$dir/data"
    : >"$dir/services.motd"
    sed -e "s|@LINKPORT@|$link_port|g" -e "s|@LINKPASS@|$link_pass|g" -e "s|@RUNDIR@|$rundir|g" \
        "$HERE/anope.conf.in" >"$dir/services.conf"
    (cd "$dir" && ulimit -c 0 && exec /usr/sbin/anope --nofork --confdir="$dir" --dbdir="$dir/data" \
        --logdir="$dir" --modulesdir=/usr/lib/anope --localedir=/usr/share/anope/locale \
        --config=services.conf) >"$dir/anope.out" 2>&1 </dev/null &
    echo $! >"$rundir/anope.pid"
}

stop_anope() {
    [[ -f "$rundir/anope.pid" ]] || return 0
    local pid deadline
    pid="$(cat "$rundir/anope.pid")"
    if is_anope "$pid"; then
        kill -TERM "$pid" 2>/dev/null || true
        deadline=$(( SECONDS + STOP_TIMEOUT ))
        while alive "$pid" && (( SECONDS < deadline )); do sleep 0.05; done
        if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    rm -f "$rundir/anope.pid"
}

cmd_start() {
    command -v anope >/dev/null 2>&1 || [[ -x /usr/sbin/anope ]] ||
        die "'anope' is not installed; install the Debian package: apt-get install anope"
    mkdir -p "$rundir"
    rundir="$(cd "$rundir" && pwd)"
    [[ -f "$rundir/anope.pid" ]] && is_anope "$(cat "$rundir/anope.pid")" &&
        die "services are already running in $rundir; stop them first"
    local ircd="$rundir/ircd"
    mkdir -p "$ircd"
    make_cert server inspircd.velkirc.test "$ircd"
    make_cert client "$ACCOUNT" "$rundir"
    make_cert stranger stranger "$rundir"
    link_pass="$(random_word)"
    local password port tls_port
    password="$(random_word)"
    link_port="$(free_port)"
    tls_port="$(free_port)"
    {
        echo "<define name=\"linkport\" value=\"$link_port\">"
        echo "<define name=\"tlsport\" value=\"$tls_port\">"
        echo "<define name=\"linkpass\" value=\"$link_pass\">"
    } >"$ircd/ports.conf"
    port="$("$HERE/irc-server.sh" start inspircd-services "$ircd")" || exit 1
    start_anope
    if ! python3 "$HERE/sasl_check.py" register "$tls_port" "$ACCOUNT" "$password" \
            "$rundir/client-cert.pem" "$rundir/client-key.pem" --timeout "$LINK_TIMEOUT" --services-pid "$(cat "$rundir/anope.pid")"; then
        echo "services.sh: end of $rundir/anope/anope.out:" >&2
        tail -n 12 "$rundir/anope/anope.out" >&2 || true
        cmd_stop
        exit 1
    fi
    cat >"$rundir/services.env" <<ENV
PORT=$port
TLS_PORT=$tls_port
ACCOUNT=$ACCOUNT
PASSWORD=$password
CLIENT_CERT=$rundir/client-cert.pem
CLIENT_KEY=$rundir/client-key.pem
FINGERPRINT=$(fingerprint "$rundir/client-cert.pem")
STRANGER_CERT=$rundir/stranger-cert.pem
STRANGER_KEY=$rundir/stranger-key.pem
SERVER_FINGERPRINT=$(fingerprint "$ircd/server-cert.pem")
ENV
    echo "$port"
}

cmd_stop() {
    stop_anope
    "$HERE/irc-server.sh" stop "$rundir/ircd"
}

[[ $# -eq 2 ]] || usage
rundir="$2"
case "$1" in
    start) cmd_start ;;
    stop)  cmd_stop ;;
    *) usage ;;
esac
