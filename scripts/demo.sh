#!/usr/bin/env bash
# Try velkirc on this machine against a real IRC server.
#
#   scripts/demo.sh            installs what is missing (as root), builds the
#                              plugin and velkirc-host (Release, build/demo),
#                              starts ngIRCd on 127.0.0.1, runs the echo bot
#                              (velkirc-host --echo) and lets a scripted user
#                              join the channel and say !echo hello, !users and
#                              !level. Prints what the user received and the
#                              bot's output (the plugin's host log included),
#                              then stops everything. Exit 0 only when the bot
#                              answered all three.
#   scripts/demo.sh --keep     the same server and bot without the scripted
#                              user: prints where to point your own IRC client
#                              and runs until Ctrl-C.
#   --port N                   ask for this server port (else a free one)
#
# Everything runs on 127.0.0.1 and is stopped by its process id on exit,
# also after a failure or Ctrl-C.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/demo"
SERVERS="$ROOT/tests/servers"
CHANNEL='#velkirc'
BOT_NICK=velkbot
READY_TIMEOUT=20   # seconds for the bot to be in its channel
STOP_TIMEOUT=10    # seconds for the bot to unload after SIGTERM

keep=0
want_port=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --keep) keep=1 ;;
        --port) [[ $# -ge 2 ]] || { echo "demo.sh: --port needs a number" >&2; exit 2; }
                want_port="$2"; shift ;;
        -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    esac
    shift
done

say() { printf '\n== %s\n' "$*"; }
die() { printf '\ndemo.sh: %s\n' "$*" >&2; exit 1; }

RUN="$(mktemp -d "${TMPDIR:-/tmp}/velkirc-demo.XXXXXX")"
bot_pid=""
server_started=0
finished=0

cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    if [[ -n "$bot_pid" ]] && kill -0 "$bot_pid" 2>/dev/null; then
        kill -TERM "$bot_pid" 2>/dev/null || true
        local deadline=$(( SECONDS + STOP_TIMEOUT ))
        while kill -0 "$bot_pid" 2>/dev/null && (( SECONDS < deadline )); do sleep 0.1; done
        if kill -0 "$bot_pid" 2>/dev/null; then kill -KILL "$bot_pid" 2>/dev/null || true; fi
        wait "$bot_pid" 2>/dev/null || true
    fi
    if (( server_started )); then "$SERVERS/irc-server.sh" stop "$RUN/server" || true; fi
    if (( finished && rc == 0 )); then
        rm -rf "$RUN"
    else
        echo "demo.sh: logs kept in $RUN" >&2
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- what this needs, installed when missing ---------------------------------
generator="Ninja"
missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
command -v ngircd >/dev/null 2>&1 || [[ -x /usr/sbin/ngircd ]] || missing+=(ngircd)
if (( ${#missing[@]} )); then
    if [[ "$(id -u)" == 0 ]]; then
        say "installing ${missing[*]}"
        # Keep Debian from starting the packaged ngIRCd service on install.
        policy=/usr/sbin/policy-rc.d made_policy=0
        if [[ ! -e "$policy" ]]; then
            printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod +x "$policy" && made_policy=1
        fi
        export DEBIAN_FRONTEND=noninteractive
        rc=0
        { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
            >"$RUN/install.log" 2>&1 || rc=$?
        (( made_policy )) && rm -f "$policy"
        if (( rc != 0 )); then tail -n 20 "$RUN/install.log" >&2; die "apt-get install failed"; fi
    elif [[ "${missing[*]}" == ninja-build ]]; then
        generator="Unix Makefiles"   # make does the job as well
    else
        die "missing: ${missing[*]}; install them first: sudo apt-get install ${missing[*]}"
    fi
fi

# --- build -----------------------------------------------------------------
say "building the plugin and velkirc-host (Release) in ${BUILD#"$ROOT"/}"
generator_args=(-G "$generator")
[[ -f "$BUILD/CMakeCache.txt" ]] && generator_args=()   # keep the one it was made with
if ! { cmake -S "$ROOT" -B "$BUILD" "${generator_args[@]}" -DCMAKE_BUILD_TYPE=Release -DVELKIRC_TESTS=OFF &&
       cmake --build "$BUILD" --target velkirc velkirc-host; } >"$RUN/build.log" 2>&1; then
    tail -n 30 "$RUN/build.log" >&2
    die "the build failed (whole log: $RUN/build.log)"
fi
HOST_PROGRAM="$BUILD/velkirc-host"

# --- the IRC server --------------------------------------------------------
say "starting ngIRCd on 127.0.0.1"
port="$(IRC_SERVER_PORT="$want_port" "$SERVERS/irc-server.sh" start ngircd "$RUN/server")" ||
    die "the IRC server did not start"
server_started=1
echo "ngIRCd pid $(cat "$RUN/server/pid"), port $port"

# --- the bot ---------------------------------------------------------------
say "starting the echo bot: velkirc-host --echo --port $port --nick $BOT_NICK --channel $CHANNEL"
"$HOST_PROGRAM" --echo --server 127.0.0.1 --port "$port" --nick "$BOT_NICK" --channel "$CHANNEL" \
    >"$RUN/bot.log" 2>&1 </dev/null &
bot_pid=$!
echo "velkirc-host pid $bot_pid"
deadline=$(( SECONDS + READY_TIMEOUT ))
until grep -q "ircOnUserJoin(1, \"$CHANNEL\", \"$BOT_NICK\")" "$RUN/bot.log"; do
    if ! kill -0 "$bot_pid" 2>/dev/null || (( SECONDS >= deadline )); then
        cat "$RUN/bot.log" >&2
        die "the bot did not get into $CHANNEL within ${READY_TIMEOUT}s"
    fi
    sleep 0.1
done
echo "the bot is in $CHANNEL"

if (( keep )); then
    cat <<EOF

== The bot keeps running. Connect your own IRC client to it:
     server 127.0.0.1, port $port (plain text, no TLS), then join $CHANNEL
     for example:  irssi -c 127.0.0.1 -p $port -n yournick
                   weechat, then: /server add velkdemo 127.0.0.1/$port  and  /connect velkdemo
                   or any client, raw:  nc 127.0.0.1 $port
   In $CHANNEL say:  !echo hi    !users    !level    !level $BOT_NICK    !help
   The bot's output follows. Ctrl-C stops the bot and the server.

EOF
    # Ctrl-C ends tail and then the bot, cleanly; the bot ending on its
    # own ends tail too.
    interrupted=0
    trap 'interrupted=1; echo' INT
    lines_shown=0
    tail -n +1 -f --pid="$bot_pid" "$RUN/bot.log" || true
    lines_shown="$(wc -l <"$RUN/bot.log")"
    trap 'exit 130' INT
    (( interrupted )) || die "the bot ended by itself"
    kill -TERM "$bot_pid" 2>/dev/null || true
    deadline=$(( SECONDS + STOP_TIMEOUT ))
    while kill -0 "$bot_pid" 2>/dev/null && (( SECONDS < deadline )); do sleep 0.1; done
    kill -0 "$bot_pid" 2>/dev/null && die "the bot did not end within ${STOP_TIMEOUT}s of SIGTERM"
    wait "$bot_pid" || die "the bot ended with exit status $?"
    bot_pid=""
    tail -n +"$(( lines_shown + 1 ))" "$RUN/bot.log"
    say "stopped: the bot unloaded, the server stops now"
    finished=1
    exit 0
fi

# --- the scripted user ------------------------------------------------------
say "the scripted user joins $CHANNEL and talks to the bot"
user_rc=0
python3 "$ROOT/scripts/demo_user.py" --port "$port" --channel "$CHANNEL" --bot "$BOT_NICK" \
    >"$RUN/user.log" 2>&1 || user_rc=$?
say "what the user sent (>>>) and received (<<<)"
cat "$RUN/user.log"

# --- stop the bot and show what it printed -----------------------------------
kill -TERM "$bot_pid"
deadline=$(( SECONDS + STOP_TIMEOUT ))
while kill -0 "$bot_pid" 2>/dev/null && (( SECONDS < deadline )); do sleep 0.1; done
bot_rc=0
if kill -0 "$bot_pid" 2>/dev/null; then
    bot_rc=124
else
    wait "$bot_pid" || bot_rc=$?
fi
bot_pid=""
say "the bot's output: [log] lines are the plugin's host log, [callback] the callbacks it ran, [call] the bot's calls"
cat "$RUN/bot.log"

if (( user_rc != 0 )); then
    die "the bot did not answer all three (see the user's lines above)"
fi
if (( bot_rc != 0 )) || ! grep -q '\[host\] plugin unloaded' "$RUN/bot.log"; then
    die "the bot did not unload cleanly after SIGTERM (exit status $bot_rc)"
fi
say "done: the bot answered !echo, !users and !level, and unloaded cleanly."
echo "To talk to it with your own IRC client instead: scripts/demo.sh --keep"
finished=1
