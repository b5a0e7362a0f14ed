#!/usr/bin/env bash
# Builds the release plugins that game servers load (32-bit Linux .so and
# 32-bit Windows .dll), puts them with the include file, README and licence
# into dist/velkirc-<version>/, packs that as .tar.gz and .zip, and checks
# the archives' contents and both libraries' exported names.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
version=$(sed -nE 's/^project\(velkirc VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
name="velkirc-$version"
dist="$root/dist"
jobs="$(nproc 2>/dev/null || echo 2)"

for preset in release-linux32 release-win32; do
  cmake --preset "$preset" > /dev/null
  cmake --build "build/$preset" --target velkirc -j "$jobs"
done

rm -rf "${dist:?}/$name" "$dist/$name.tar.gz" "$dist/$name.zip"
mkdir -p "$dist/$name"
cp build/release-linux32/velkirc.so build/release-win32/velkirc.dll build/release-linux32/velkirc.inc \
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
tests/check_dependencies.sh elf "$dist/$name/velkirc.so"
tests/check_dependencies.sh windows "$dist/$name/velkirc.dll" i686-w64-mingw32-objdump
echo "release: $dist/$name.tar.gz $dist/$name.zip"
