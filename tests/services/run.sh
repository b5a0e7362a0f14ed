#!/usr/bin/env bash
# The login tests against real servers: starts InspIRCd linked to Anope
# (tests/servers/services.sh), ngIRCd, and an ngIRCd on ::1 only, runs the
# SASL check script and velkirc_services_tests against them (with the
# dual-stack name of tests/with_hosts.sh), stops every server by its
# process id. Prints how long each part took; exits non-zero if anything failed.
#
#   tests/services/run.sh [BUILD_DIR]     (default build/linux64)
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
servers="$root/tests/servers"
build="${1:-build/linux64}"
work="$(mktemp -d "${TMPDIR:-/tmp}/velkirc-services.XXXXXX")"
cleanup() {
    "$servers/services.sh" stop "$work/services" >/dev/null 2>&1 || true
    "$servers/irc-server.sh" stop "$work/ngircd" >/dev/null 2>&1 || true
    "$servers/irc-server.sh" stop "$work/ngircd6" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ms() { date +%s%N | cut -c1-13; }

if [[ "$build" == build/linux64 || "$build" == build/linux32 ]]; then
    cmake --preset "$(basename "$build")" >"$work/build.log" 2>&1
fi
cmake --build "$build" --target velkirc_services_tests -j 8 >>"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log"; echo "services: build FAILED"; exit 1; }

began=$(ms)
port="$("$servers/services.sh" start "$work/services")" || { echo "services: environment did not start"; exit 1; }
echo "services: InspIRCd + Anope up, account registered, in $(( $(ms) - began )) ms"
began=$(ms)
ngircd_port="$("$servers/irc-server.sh" start ngircd "$work/ngircd")" || { echo "services: ngIRCd did not start"; exit 1; }
echo "services: ngIRCd up in $(( $(ms) - began )) ms"
ngircd6_port="$(IRC_SERVER_ADDRESS=::1 "$servers/irc-server.sh" start ngircd "$work/ngircd6")" ||
    { echo "services: ngIRCd on ::1 did not start"; exit 1; }

failed=0
python3 "$servers/sasl_check.py" check "$work/services" || failed=1
VELKIRC_SERVICES_ENV="$work/services/services.env" VELKIRC_NGIRCD_PORT="$ngircd_port" VELKIRC_NGIRCD6_PORT="$ngircd6_port" \
    timeout -k 5 240 "$root/tests/with_hosts.sh" "$build/tests/services/velkirc_services_tests" --gtest_color=no \
    >"$work/tests.log" 2>&1 || failed=1
grep -E '^\[ measure|^\[ +(OK|FAILED|SKIPPED) +\]|^\[  PASSED|^\[  FAILED|^\[  SKIPPED' "$work/tests.log"
# Every test must have run: a skip means the servers were not seen.
if grep -q '^\[  SKIPPED \]' "$work/tests.log" || ! grep -q '^\[  PASSED  \]' "$work/tests.log"; then failed=1; fi
if (( failed )); then
    cat "$work/tests.log"
    echo "--- end of the services' logs:"
    tail -n 20 "$work/services/anope/anope.out" "$work/services/ircd/inspircd.log" 2>/dev/null
    echo "services: FAILED"
    exit 1
fi
echo "services: ok"
