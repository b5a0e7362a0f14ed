#!/usr/bin/env bash
# The include file and the examples through a real compiler (embryo_cc, of
# Debian's libembryo-bin), and the include's natives through the plugin:
#   1. every native, callback and option that velkirc.inc declares is used
#      by tests/script/all_natives.pwn (a native called, a callback defined
#      as a public, an option set), so none can be added without a test;
#   2. all_natives.pwn and every example compile without an error or a
#      warning, with the stand-in server include of tests/script/include;
#   3. velkirc-host --script runs all_natives.amx (no IRC server needed):
#      it exits 0, the run prints a result for every native called, the
#      plugin logs no wrong argument count and reads a packed string
#      argument as its text.
#
#   tests/script/check_include.sh BUILD_DIR
#
# BUILD_DIR holds velkirc.inc, velkirc.so and velkirc-host; the compiled
# scripts go to BUILD_DIR/scripts.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: tests/script/check_include.sh BUILD_DIR}" && pwd)"
include="$build/velkirc.inc"
out="$build/scripts"
mkdir -p "$out"
failed=0
fail() { echo "FAIL $*"; failed=1; }

command -v embryo_cc >/dev/null || { echo "check_include: embryo_cc is missing (apt-get install libembryo-bin)"; exit 1; }
[[ -f "$include" ]] || { echo "check_include: no $include: build first"; exit 1; }

# 1. declared in the include, used by the test script
declared() { sed -nE "s/^$1[[:space:]]+([A-Za-z_]+:)?([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\\(.*/\\2/p" "$include"; }
natives="$(declared native)"
callbacks="$(declared forward)"
[[ -n "$natives" && -n "$callbacks" ]] || fail "found no natives or callbacks in $include"
for name in $natives; do
    grep -Eq "(^|[^A-Za-z0-9_])$name[[:space:]]*\\(" "$here/all_natives.pwn" ||
        fail "native $name is declared in the include but never called in tests/script/all_natives.pwn"
done
for name in $callbacks; do
    grep -Eq "^public[[:space:]]+$name[[:space:]]*\\(" "$here/all_natives.pwn" ||
        fail "callback $name is declared in the include but not defined in tests/script/all_natives.pwn"
done
options="$(sed -nE 's/^[[:space:]]*(IRC_OPT_[A-Z0-9_]+)[[:space:]]*=.*/\1/p' "$include")"
for name in $options; do
    grep -Eq "(^|[^A-Za-z0-9_])$name([^A-Za-z0-9_]|$)" "$here/all_natives.pwn" ||
        fail "option $name is declared in the include but never set in tests/script/all_natives.pwn"
done
(( failed )) || echo "include: $(wc -w <<<"$natives") natives, $(wc -w <<<"$callbacks") callbacks, $(wc -w <<<"$options") options, all used by all_natives.pwn"

# 2. compiled without errors or warnings
compile() {
    local source=$1 amx=$2 log
    rm -f "$amx"
    log="$(cd "$(dirname "$source")" && embryo_cc -i "$build" -i "$here/include" -o "$amx" "$(basename "$source")" 2>&1)" &&
        [[ -z "$(grep -E 'error|warning' <<<"$log")" ]] && [[ -s "$amx" ]] && { echo "compiled $source"; return 0; }
    fail "embryo_cc $source:"; sed 's/^/    | /' <<<"$log"
    return 1
}
compile "$here/all_natives.pwn" "$out/all_natives.amx" || true
for example in "$root"/examples/*.pwn; do
    compile "$example" "$out/$(basename "$example" .pwn).amx" || true
done

# 3. run, every native reaching the plugin with the count it expects
if [[ -s "$out/all_natives.amx" ]]; then
    rc=0
    run="$(timeout 30 "$build/velkirc-host" --script "$out/all_natives.amx" --plugin "$build/velkirc.so" 2>&1)" || rc=$?
    (( rc == 0 )) || fail "velkirc-host --script all_natives.amx exited $rc"
    grep -q 'expecting' <<<"$run" && fail "a native got a wrong argument count"
    grep -qF '[log] Joining #packed-text...' <<<"$run" || fail "a packed string argument was not read as its text"
    for name in $natives; do
        grep -q "^\[script\] $name" <<<"$run" || fail "the run printed no result of $name"
    done
    (( failed )) && sed 's/^/    | /' <<<"$run"
fi
(( failed == 0 )) && echo "check_include: ok"
exit "$failed"
