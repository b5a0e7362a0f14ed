#!/usr/bin/env bash
# velkirc-host as a person uses it.
#
#   tests/console_tmux.sh BUILD_DIR
#
# First, with piped input: the console's refusals (unknown commands, wrong
# argument counts and types, unbalanced quotes), its start-up errors (no
# plugin, a library that is not a plugin, wrong options) and quit / end of
# input. Then in a real terminal (tmux: send-keys to type, capture-pane to
# read the screen) against a local ngIRCd: two slots in one channel, a
# message from one reaching the other as a callback, the output arrays of
# ircGetUserList and ircGetUserLevel, a notice, nick changes, a kick, a part
# and a quit seen as callbacks, an option set typed by its option names and
# a slot that registers with it (the server logs the user name), and Ctrl-C
# closing the slots (the server logs their QUIT) and unloading.
# Every wait polls with a deadline. Exit 0 when every check passed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:?usage: tests/console_tmux.sh BUILD_DIR}" && pwd)"
PROGRAM="$BUILD/velkirc-host"
PLUGIN="$BUILD/velkirc.so"
WAIT="${CONSOLE_TEST_WAIT:-15}"   # seconds any one expected line may take

[[ -x "$PROGRAM" && -f "$PLUGIN" ]] || { echo "console_tmux: build velkirc and velkirc-host in $BUILD first" >&2; exit 2; }
command -v tmux >/dev/null || { echo "console_tmux: tmux is not installed (apt-get install tmux)" >&2; exit 2; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/velkirc-console.XXXXXX")"
SOCKET="$WORK/tmux.sock"   # a tmux server of our own, nobody else's
server_started=0
passed=0
failed=0

tmx() { tmux -S "$SOCKET" -f "$WORK/tmux.conf" "$@"; }

cleanup() {
    local rc=$?
    if [[ -S "$SOCKET" ]]; then tmx kill-server 2>/dev/null || true; fi
    if (( server_started )); then "$ROOT/tests/servers/irc-server.sh" stop "$WORK/server" || true; fi
    if (( rc == 0 )); then rm -rf "$WORK"; else echo "console_tmux: files kept in $WORK" >&2; fi
    exit "$rc"
}
trap cleanup EXIT

indent() { sed 's/^/    | /'; }
ok() { passed=$((passed + 1)); echo "ok   $1"; }
bad() { failed=$((failed + 1)); echo "FAIL $1"; }

# --- piped input ------------------------------------------------------------
# Each row: the lines typed, then a line the output must contain.
piped_cases=(
    'ircsay 1 #c hi'                '[error] unknown command "ircsay"; did you mean ircSay?'
    'bogus 1'                       '[error] unknown command "bogus" (help lists the functions)'
    'ircSay 1 #c'                   '[error] ircSay takes 3 arguments, not 2; usage: ircSay slot target text'
    'ircSay 1 #c hi there'          '[error] ircSay takes 3 arguments, not 4; usage: ircSay slot target text'
    'ircJoinChan one #c'            '[error] ircJoinChan: slot must be a number, not "one"'
    'ircJoinChan "1" #c'            '[error] ircJoinChan: slot must be a number, not "1"'
    'ircConnect 127.0.0.1 99999999999 x' '[error] ircConnect: port must be a number, not "99999999999"'
    'ircSay 1 #c "never closed'     '[error] unbalanced quotes: the quote at column 13 is never closed'
    'ircGetUserList 1 #c 70000'     '[error] ircGetUserList: size must be at most 65536'
    'ircSetMode 1'                  '[error] ircSetMode takes 3 to 4 arguments, not 1; usage: ircSetMode slot target modes [argument]'
    'help ircNothing'               '[error] no function "ircNothing"; help lists them'
    'help ircGetUserList'           'ircGetUserList slot channel [size]'
    'ircSay 9 #c "a \"b\" c"'       '[result] 0'
    'ircGetUserLevel 1 #c nick'     '[result] -1'
    'ircGetUserLevel 1 #c nick'     '[result] dest (not written)'
    'ircGetUserList 1 #c 0'         '[result] dest (not written)'
    'ircDisconnect 1'               '[result] 0'
    'ircPollEvents'                 '[result] 0'
    'ircCreateOptions'              '[result] 1'
    'ircSetOption 1 IRC_OPT_NONE 1' '[error] ircSetOption: option must be a number or an IRC_OPT_ name, not "IRC_OPT_NONE"'
    'ircSetOption 9 6 1'            '[log] *** ircSetOption: no option set 9 (made by ircCreateOptions, not yet deleted)'
    'ircSetOption 9 IRC_OPT_SASL IRC_SASL_PLAIN' '[log] *** ircSetOption: no option set 9 (made by'
    'ircSetOption 9 IRC_OPT_SASL IRC_SASL_NOPE'  '[error] ircSetOption: value must be a number or an IRC_OPT_ name, not "IRC_SASL_NOPE"'
    'ircDeleteOptions 1'            '[log] *** ircDeleteOptions: no option set 1'
    'ircConnectEx 127.0.0.1 1 x'    '[error] ircConnectEx takes 4 arguments, not 3'
)
for ((i = 0; i < ${#piped_cases[@]}; i += 2)); do
    typed="${piped_cases[i]}" want="${piped_cases[i + 1]}"
    out="$(printf '%s\n' "$typed" | "$PROGRAM" --plugin "$PLUGIN" 2>&1)" && rc=0 || rc=$?
    if grep -qF -- "$want" <<<"$out" && (( rc == 0 )); then
        ok "piped: $typed"
    else
        bad "piped: $typed: wanted '$want' and exit 0, got exit $rc:"; indent <<<"$out"
    fi
done

# quit ends the console: the next line is not run; end of input does the same.
out="$(printf 'quit\nircPollEvents\n' | "$PROGRAM" --plugin "$PLUGIN" 2>&1)" && rc=0 || rc=$?
if (( rc == 0 )) && grep -qF '[host] closing (quit)' <<<"$out" && ! grep -qF '[result]' <<<"$out" &&
   grep -qF '[log] *** velkirc unloaded' <<<"$out"; then ok "piped: quit unloads and runs nothing after it"
else bad "piped: quit (exit $rc):"; indent <<<"$out"; fi
out="$("$PROGRAM" --plugin "$PLUGIN" </dev/null 2>&1)" && rc=0 || rc=$?
if (( rc == 0 )) && grep -qF '[host] closing (end of input)' <<<"$out" && grep -qF '[host] plugin unloaded' <<<"$out"; then
    ok "piped: end of input unloads"
else bad "piped: end of input (exit $rc):"; indent <<<"$out"; fi

# Start-up errors: each row is the arguments, the exit code, a line of stderr.
not_a_plugin="$(ldd "$PROGRAM" | awk '/libstdc\+\+/ {print $3}')"
start_cases=(
    "--plugin $WORK/missing.so"  1 "no plugin at $WORK/missing.so: no such file"
    "--plugin $ROOT/CMakeLists.txt" 1 "cannot load plugin $ROOT/CMakeLists.txt"
    "--plugin $not_a_plugin"     1 "$not_a_plugin is not a plugin: it has no entry point Supports"
    "--port 6667"                2 "--server, --port, --nick and --channel belong to --echo"
    "--echo --port 0"            2 '--port must be a number from 1 to 65535, not "0"'
    "--plugin"                   2 "--plugin needs a value"
    "--frobnicate"               2 'unknown option "--frobnicate"'
)
for ((i = 0; i < ${#start_cases[@]}; i += 3)); do
    args="${start_cases[i]}" want_rc="${start_cases[i + 1]}" want="${start_cases[i + 2]}"
    # shellcheck disable=SC2086  # the arguments are split on purpose
    err="$("$PROGRAM" $args </dev/null 2>&1 >/dev/null)" && rc=0 || rc=$?
    if (( rc == want_rc )) && grep -qF -- "$want" <<<"$err"; then ok "start: $args"
    else bad "start: $args: wanted exit $want_rc and '$want', got exit $rc:"; indent <<<"$err"; fi
done

# --- in a terminal, against ngIRCd ---------------------------------------------
port="$("$ROOT/tests/servers/irc-server.sh" start ngircd "$WORK/server")"
server_started=1
printf 'set -g remain-on-exit on\nset -g history-limit 10000\n' >"$WORK/tmux.conf"
# bash waits for the program after a Ctrl-C and then writes its exit status.
tmx new-session -d -s console -x 200 -y 50 \
    "bash -c '\"\$1\" --plugin \"\$2\"; echo \$? >\"\$3\"' console '$PROGRAM' '$PLUGIN' '$WORK/status'"

screen() { tmx capture-pane -p -J -S - -t console; }
type_line() { tmx send-keys -t console -l -- "$1"; tmx send-keys -t console Enter; }
# The number of the last line with text on the screen.
last_line() { screen | grep -n . | tail -n 1 | cut -d: -f1; }
# Waits until the screen holds the text at least count times.
wait_count() {
    local text="$1" count="${2:-1}" deadline=$(( SECONDS + WAIT ))
    while (( SECONDS < deadline )); do
        (( $(screen | grep -cF -- "$text") >= count )) && return 0
        sleep 0.05
    done
    return 1
}
# Waits until the text shows below screen line mark.
wait_after() {
    local mark="$1" text="$2" deadline=$(( SECONDS + WAIT ))
    while (( SECONDS < deadline )); do
        screen | tail -n +"$mark" | grep -qF -- "$text" && return 0
        sleep 0.05
    done
    return 1
}
# One step: type a line (or nothing), then expect a text (count times).
step() {
    local what="$1" typed="$2" text="$3" count="${4:-1}"
    local mark; mark="$(last_line)"
    [[ -n "$typed" ]] && type_line "$typed"
    if [[ "$count" == new ]]; then wait_after "$mark" "$text" && ok "tmux: $what" && return 0
    else wait_count "$text" "$count" && ok "tmux: $what" && return 0; fi
    bad "tmux: $what: '$text' did not show within ${WAIT}s; the screen:"
    screen | grep . | indent
    return 1
}

run_terminal_steps() {
    step "the console starts with a prompt" "" "velkirc> " || return 1
    step "ircConnect runs ircOnConnect" "ircConnect 127.0.0.1 $port alice" "[callback] ircOnConnect(1)" || return 1
    step "ircConnect gives slot 1" "" "[result] 1" || return 1
    step "ircJoinChan: the own join" "ircJoinChan 1 #test" '[callback] ircOnUserJoin(1, "#test", "alice")' || return 1
    step "a second slot" "ircConnect 127.0.0.1 $port bob" "[callback] ircOnConnect(2)" || return 1
    step "the other slot's join, seen by slot 1" "ircJoinChan 2 #test" '[callback] ircOnUserJoin(1, "#test", "bob")' || return 1
    step "ircSay with a quoted text reaches slot 1" 'ircSay 2 #test "hello there"' \
        '[callback] ircOnUserSay(1, "#test", "bob", "hello there")' || return 1
    step "ircSendRawData sends the line as typed" 'ircSendRawData 2 "PRIVMSG #test :raw \"line\""' \
        '[callback] ircOnUserSay(1, "#test", "bob", "raw \"line\"")' || return 1
    step "ircGetUserLevel shows the channel creator's @" "ircGetUserLevel 1 #test alice" '[result] dest "@"' new || return 1
    step "ircGetUserLevel logs its answer" "" "[log] GetUserLevel(1, alice) = @." || return 1
    step "ircGetNick shows the nick in use" "ircGetNick 2" '[result] dest "bob"' new || return 1
    step "ircGetUserList shows both nicks" "ircGetUserList 1 #test" '[result] dest "' new || return 1
    local list; list="$(screen | grep -F '[result] dest "' | tail -n 1)"
    if [[ "$list" == *alice* && "$list" == *bob* ]]; then ok "tmux: the list names alice and bob"
    else bad "tmux: the list lacks a nick: $list"; fi
    step "a typing error is refused" 'ircSay 1 "oops' "[error] unbalanced quotes" new || return 1
    step "a notice, seen by slot 1" 'ircSendRawData 2 "NOTICE #test :heads up"' \
        '[callback] ircOnNotice(1, "#test", "bob", "heads up")' || return 1
    step "a nick change, seen by slot 1" 'ircSendRawData 2 "NICK bobby"' '[callback] ircOnUserNick(1, "bob", "bobby")' || return 1
    step "and back" 'ircSendRawData 2 "NICK bob"' '[callback] ircOnUserNick(1, "bobby", "bob")' || return 1
    step "a kick by the channel creator" 'ircSendRawData 1 "KICK #test bob :enough"' \
        '[callback] ircOnUserKick(1, "#test", "bob", "alice", "enough")' || return 1
    step "joined after the kick" "ircJoinChan 2 #test" '[callback] ircOnUserJoin(1, "#test", "bob")' 2 || return 1
    step "ircPartChan, seen by slot 1" "ircPartChan 2 #test" '[callback] ircOnUserPart(1, "#test", "bob")' || return 1
    step "joined again" "ircJoinChan 2 #test" '[callback] ircOnUserJoin(1, "#test", "bob")' 3 || return 1
    step "ircDisconnect: the QUIT is a part for slot 1" "ircDisconnect 2" '[callback] ircOnUserPart(1, "#test", "bob")' 2 || return 1
    step "ircCreateOptions gives a set" "ircCreateOptions" "[result] 1" new || return 1
    step "ircSetOptionText takes an option's name" "ircSetOptionText 1 IRC_OPT_USER_NAME agent" "[result] 1" new || return 1
    step "ircSetOption refuses a value out of range" "ircSetOption 1 IRC_OPT_SEND_BURST 101" \
        "[log] *** ircSetOption: IRC_OPT_SEND_BURST must be 0 to 100, not 101" || return 1
    step "ircConnectEx connects with the set" "ircConnectEx 127.0.0.1 $port carol 1" "[callback] ircOnConnect(2)" || return 1
    local deadline=$(( SECONDS + WAIT ))
    until grep -q 'User "carol!~agent@' "$WORK/server/server.log"; do
        if (( SECONDS >= deadline )); then
            bad "tmux: the server did not register carol with the user name agent:"; indent <"$WORK/server/server.log"; return 1
        fi
        sleep 0.05
    done
    ok "tmux: the server registered carol with the user name agent"
    step "a QUIT sent raw is a loss: ircOnDisconnect with the server's reason" 'ircSendRawData 2 QUIT' \
        '[callback] ircOnDisconnect(2, "' || return 1
    step "ircDisconnect frees carol's slot while it waits to reconnect" "ircDisconnect 2" "[result] 1" new || return 1
    # Lines that arrived while the prompt stood were written over it.
    if screen | grep -q 'velkirc> \['; then bad "tmux: an output line ran into the prompt"; screen | grep . | indent
    else ok "tmux: no output line ran into the prompt"; fi

    tmx send-keys -t console C-c
    step "Ctrl-C: the closing is announced" "" "[host] closing (interrupted (Ctrl-C))" || return 1
    step "Ctrl-C: Unload ran" "" "[log] *** velkirc unloaded" || return 1
    step "Ctrl-C: the program ended" "" "[host] plugin unloaded" || return 1
    # The exit status, as the wrapper shell saw it (tmux 3.3 may leave the
    # pane's own process unreaped, so its pane_dead_status is not relied on).
    deadline=$(( SECONDS + WAIT ))
    until [[ -s "$WORK/status" ]]; do
        (( SECONDS < deadline )) || break
        sleep 0.05
    done
    local status; status="$(cat "$WORK/status" 2>/dev/null || echo "none: the program did not end")"
    if [[ "$status" == 0 ]]; then ok "tmux: exit status 0 after Ctrl-C"
    else bad "tmux: exit status after Ctrl-C: $status"; fi
    # Unload closed alice's slot with a QUIT, not by the process ending.
    deadline=$(( SECONDS + WAIT ))
    until grep -q 'User "alice!.*unregistered.*Got QUIT command' "$WORK/server/server.log"; do
        if (( SECONDS >= deadline )); then
            bad "tmux: the server saw no QUIT from alice:"; indent <"$WORK/server/server.log"; return 1
        fi
        sleep 0.05
    done
    ok "tmux: the server saw alice's QUIT"
}
run_terminal_steps || true

echo "console_tmux: $passed passed, $failed failed"
(( failed == 0 ))
