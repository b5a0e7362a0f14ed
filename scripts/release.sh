#!/usr/bin/env bash
# Builds the release plugins that game servers load (32-bit Linux .so and
# 32-bit Windows .dll), puts them with the include file, README and licence
# into dist/velkirc-<version>/, packs that as .tar.gz and .zip, and checks
# the archives' contents and both libraries' exported names.
#
# The Linux library is built inside a Debian 11 i386 root (scripts/old-root.sh)
# with that system's compiler, so that it needs no C library newer than 2.31;
# it is checked for that and loaded there by the stand-in host built there.
# Needs root, for the old root.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
version=$(sed -nE 's/^project\(velkirc VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
name="velkirc-$version"
dist="$root/dist"
jobs="$(nproc 2>/dev/null || echo 2)"

linux_build=build/release-bullseye-i386
# Debian 11's cmake predates presets: the cache variables of a release build
# are given here.
# mbedTLS too is built there, with that system's compiler, into the cache
# (which the root sees at the same path).
cache="${VELKIRC_CACHE:-/var/cache/velkirc}"
scripts/old-root.sh run scripts/mbedtls.sh build linux32-bullseye none
scripts/old-root.sh run cmake -S . -B "$linux_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DVELKIRC_TESTS=OFF -DVELKIRC_TLS=ON \
  -DVELKIRC_MBEDTLS_ROOT="$cache/mbedtls/linux32-bullseye" > /dev/null
scripts/old-root.sh run cmake --build "$linux_build" --target velkirc velkirc-host -j "$jobs"
cmake --preset release-win32 -DVELKIRC_TLS=ON > /dev/null
cmake --build build/release-win32 --target velkirc -j "$jobs"

rm -rf "${dist:?}/$name" "$dist/$name.tar.gz" "$dist/$name.zip"
mkdir -p "$dist/$name"
cp "$linux_build/velkirc.so" build/release-win32/velkirc.dll "$linux_build/velkirc.inc" \
   README.md LICENSE "$dist/$name/"
strip --strip-unneeded "$dist/$name/velkirc.so"
i686-w64-mingw32-strip --strip-unneeded "$dist/$name/velkirc.dll"
(cd "$dist" && tar -czf "$name.tar.gz" "$name" && zip -qr "$name.zip" "$name")

# The archives hold exactly these files, and the libraries export exactly
# the five entry points.
expected=$(printf '%s\n' LICENSE README.md velkirc.dll velkirc.inc velkirc.so)
[ "$(tar -tzf "$dist/$name.tar.gz" | grep -v '/$' | sed "s|^$name/||" | sort)" = "$expected" ]
[ "$(unzip -Z1 "$dist/$name.zip" | grep -v '/$' | sed "s|^$name/||" | sort)" = "$expected" ]
file "$dist/$name/velkirc.so" | grep -q 'ELF 32-bit LSB shared object, Intel 80386'
file "$dist/$name/velkirc.dll" | grep -q 'PE32 executable (DLL)'
tests/check_exports.sh elf "$dist/$name/velkirc.so" nm
tests/check_exports.sh windows "$dist/$name/velkirc.dll" i686-w64-mingw32-objdump
tests/check_linux_deps.sh "$dist/$name/velkirc.so" 2.31

# The archived library loads on the old system: the loader finds every
# version it asks for, and the stand-in host built there loads and unloads it.
loaded=$(scripts/old-root.sh run sh -c "ldd '$dist/$name/velkirc.so' 2>&1 &&
  $linux_build/velkirc-host --plugin '$dist/$name/velkirc.so' < /dev/null 2>&1")
if grep -qE 'not found|version .* not' <<<"$loaded" || ! grep -q "velkirc $version loaded" <<<"$loaded" ||
   ! grep -q 'plugin unloaded' <<<"$loaded"; then
  echo "velkirc.so does not load on Debian 11:"; echo "$loaded"; exit 1
fi
echo "velkirc.so loads on Debian 11 (glibc $(scripts/old-root.sh run ldd --version | sed -nE '1s/.* ([0-9.]+)$/\1/p'))"
tests/check_dependencies.sh windows "$dist/$name/velkirc.dll" i686-w64-mingw32-objdump
echo "release: $dist/$name.tar.gz $dist/$name.zip"
