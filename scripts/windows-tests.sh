#!/usr/bin/env bash
# Builds the 32-bit Windows plugin and the unit tests (the win32 preset, a
# Debug build in build/win32) and runs the whole ctest suite under wine, in
# a fresh wine prefix under a temporary folder that is removed afterwards.
# Installs wine when it is missing and this runs as root. Exits non-zero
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
if ! command -v wine >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "wine is missing (as root: dpkg --add-architecture i386; apt-get install --no-install-recommends wine wine32)" >&2
    exit 1
  fi
  echo "installing wine"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends wine wine32 || { echo "cannot install wine"; exit 1; }
fi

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
