#!/usr/bin/env bash
# Builds the 32-bit Windows plugin with mingw-w64 and checks that its export
# table lists exactly the five entry points and that it needs no DLL beyond
# those every Windows has. It shares build/win32 with scripts/windows-tests.sh,
# configured the same way (tests on), so neither undoes the other's cache;
# only the plugin itself is built here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${VELKIRC_WIN32_BUILD:-build/win32}"
cmake --preset win32 -B "$build" -DVELKIRC_TESTS=ON
cmake --build "$build" --target velkirc -j "$(nproc)"
tests/check_exports.sh windows "$build/velkirc.dll" i686-w64-mingw32-objdump
tests/check_dependencies.sh windows "$build/velkirc.dll" i686-w64-mingw32-objdump
