#!/usr/bin/env bash
# Builds the 32-bit Windows plugin with mingw-w64 and checks that its export
# table lists exactly the five entry points and that it needs no DLL beyond
# those every Windows has.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset win32 -DVELKIRC_TESTS=OFF
cmake --build build/win32 --target velkirc -j "$(nproc)"
tests/check_exports.sh windows build/win32/velkirc.dll i686-w64-mingw32-objdump
deps=$(i686-w64-mingw32-objdump -p build/win32/velkirc.dll | awk '/DLL Name:/{print $3}' | sort | tr '\n' ' ')
echo "imports: $deps"
[ "$deps" = "KERNEL32.dll WS2_32.dll msvcrt.dll " ]
