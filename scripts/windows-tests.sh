#!/usr/bin/env bash
# Builds the 32-bit Windows plugin and the unit tests (the win32 preset, a
# Debug build in build/win32) and runs the whole ctest suite under wine, in
# a fresh wine prefix under a temporary folder that is removed afterwards.
# scripts/install-deps.sh installs wine with the rest. The TLS suite runs
# too, against openssl s_server on the host's loopback. Exits non-zero
# when the build or a test fails; ends with ctest's summary line.
#
#   scripts/windows-tests.sh               the whole suite
#   scripts/windows-tests.sh -R Parser     further arguments go to ctest
#   VELKIRC_WIN32_BUILD=dir scripts/...    another build folder
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc 2>/dev/null || echo 2)"
build="${VELKIRC_WIN32_BUILD:-build/win32}"

scripts/install-deps.sh || { echo "cannot install the packages the build needs"; exit 1; }
command -v wine >/dev/null 2>&1 || { echo "wine is missing: run scripts/install-deps.sh as root" >&2; exit 1; }

# Tests ON explicitly: the build folder is shared with windows-build.sh, and
# a cache from an older configuration may hold them OFF.
cmake --preset win32 -B "$build" -DVELKIRC_TESTS=ON > /dev/null || { echo "cannot configure $build"; exit 1; }
cmake --build "$build" -j "$jobs" || { echo "the Windows build failed"; exit 1; }

prefix_parent="$(mktemp -d "${TMPDIR:-/tmp}/velkirc-wine.XXXXXX")"
export WINEPREFIX="$prefix_parent/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
cleanup() {
  wineserver -k >/dev/null 2>&1  # ends this prefix's wine processes only
  wineserver -w >/dev/null 2>&1
  rm -rf "$prefix_parent"
}
trap cleanup EXIT

# The prefix's wine server stays up until the cleanup: by default it exits
# a few seconds after its last process, and a test process starting in
# that moment loses its connection to it. Creating the prefix takes several
# seconds; done here, the first test does not pay for it.
start=$(date +%s)
mkdir "$WINEPREFIX"
wineserver -p || { echo "cannot start the wine server"; exit 1; }
wineboot --init >/dev/null 2>&1 || { echo "cannot create a wine prefix"; exit 1; }

output="$prefix_parent/ctest.log"
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$output"
rc=${PIPESTATUS[0]}
echo "windows tests: $(grep -E '[0-9]+% tests passed' "$output" | tail -n 1 || echo 'no test ran') ($(($(date +%s) - start)) s under wine)"
grep -q -E '[0-9]+% tests passed' "$output" || rc=1
exit "$rc"
