#!/usr/bin/env bash
# Builds the TLS library velkirc links in: mbedTLS 3.6 (the long-term
# support line) from Debian 13's source package, as position-independent
# static libraries with hidden symbols (libmbedtls.a, libmbedx509.a,
# libmbedcrypto.a), configured by cmake/mbedtls_user_config.h.
#
#   scripts/mbedtls.sh                       fetches the source, builds linux64 linux32 win32
#   scripts/mbedtls.sh linux32 ...           those builds only
#   scripts/mbedtls.sh fetch                 fetches and unpacks the source only
#   scripts/mbedtls.sh build NAME [TOOLCHAIN]
#       builds from the unpacked source with a CMake toolchain file ('' or
#       none: the native compiler): for a build that runs elsewhere, e.g.
#       inside another system's root that sees the cache at the same path.
#
# Everything lives outside the repository, under $VELKIRC_CACHE (default
# /var/cache/velkirc): the source in mbedtls-VERSION/src, each build in
# mbedtls-VERSION/NAME, and mbedtls/NAME, a link to the current one, which
# CMake uses. A build is made again only when the version, the
# configuration, the toolchain or its compiler changed. Fetching uses a
# private apt state with one deb-src entry for trixie, from the mirror the
# machine's apt already uses, so the machine's own apt is left as it is.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${VELKIRC_CACHE:-/var/cache/velkirc}"
suite=trixie
config="$root/cmake/mbedtls_user_config.h"
jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -gt 8 ] && jobs=8
apt_dir="$cache/apt-$suite-src"

# The Debian mirror of the machine's apt sources (deb822 or one-line form).
debian_mirror() {
  local file uri
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    uri=$(awk '/^URIs:/ {for (i = 2; i <= NF; i++) if ($i !~ /security/) {print $i; exit}}' "$file")
    [ -n "$uri" ] && { echo "${uri%/}"; return; }
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) {print $i; exit}}' "$file")
    [ -n "$uri" ] && { echo "${uri%/}"; return; }
  done
  echo "no Debian mirror in the machine's apt sources" >&2
  return 1
}

private_apt() {
  "$@" -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources" \
       -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
       -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
}

source_version() { private_apt apt-cache showsrc mbedtls | awk '/^Version:/ {print $2; exit}'; }
upstream_of() { local v=${1#*:}; echo "${v%%-*}"; }

# The trixie source package, unpacked into mbedtls-VERSION/src (once).
fetch() {
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache"
  local mirror
  mirror=$(debian_mirror)
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" "$suite" > "$apt_dir/sources/$suite-src.sources"
  # The index is read again once a day: a security update moves the version.
  # Without the network, an index read before will do.
  if [ -z "$(find "$apt_dir/updated" -mtime -1 2>/dev/null)" ]; then
    if private_apt apt-get -qq update; then
      touch "$apt_dir/updated"
    elif [ ! -f "$apt_dir/updated" ]; then
      echo "cannot read the $suite source index" >&2
      return 1
    fi
  fi
  local version upstream
  version=$(source_version)
  upstream=$(upstream_of "$version")
  case "$upstream" in
    3.6.*) ;;
    *) echo "mbedtls in $suite is $version, not 3.6.x" >&2; return 1 ;;
  esac
  local dir="$cache/mbedtls-$upstream"
  if [ ! -f "$dir/src/CMakeLists.txt" ]; then
    command -v dpkg-source >/dev/null || { echo "dpkg-source is missing (package dpkg-dev)" >&2; return 1; }
    rm -rf "$dir/download" "$dir/src"
    mkdir -p "$dir/download"
    # apt checks the files against the signed source index.
    (cd "$dir/download" && private_apt apt-get -qq source --download-only "mbedtls=$version" >/dev/null 2>&1)
    # dpkg-source checks the checksums; it has no keyring for the uploader's
    # signature and says so, which is no concern after apt's check.
    dpkg-source -x --skip-debianization "$dir/download/"mbedtls_*.dsc "$dir/src" >/dev/null 2>&1
  fi
  echo "$dir"
}

toolchain_of() {
  case "$1" in
    linux64) echo none ;;
    linux32) echo "$root/cmake/linux32.cmake" ;;
    win32) echo "$root/cmake/mingw32.cmake" ;;
    *) echo "unknown build $1 (linux64, linux32, win32)" >&2; return 1 ;;
  esac
}

# What the build depends on: the source version, the configuration, the
# toolchain file and the first line of its C compiler's version.
build_key() {
  local src=$1 toolchain=$2 cc=cc
  if [ -f "$toolchain" ]; then
    cc=$(sed -nE 's/^set\(CMAKE_C_COMPILER ([^ )]+)\)/\1/p' "$toolchain")
    cc=${cc:-cc}
  fi
  {
    basename "$(dirname "$src")"
    cat "$config"
    [ -f "$toolchain" ] && cat "$toolchain"
    "$cc" --version 2>/dev/null | head -n 1
  } | sha256sum | cut -c1-16
}

build() {
  local name=$1 toolchain=${2:-none} dir
  dir=$(ls -d "$cache"/mbedtls-3.6.*/src 2>/dev/null | sort -V | tail -n 1)
  [ -n "$dir" ] || { echo "no mbedtls source in $cache (run: scripts/mbedtls.sh fetch)" >&2; return 1; }
  local out key
  out="$(dirname "$dir")/$name"
  key=$(build_key "$dir" "$toolchain")
  if [ "$(cat "$out/key" 2>/dev/null)" = "$key" ] && [ -f "$out/lib/libmbedtls.a" ]; then
    echo "mbedtls $name: up to date in $out"
  else
    local started=$SECONDS args=(-G "Unix Makefiles")
    command -v ninja >/dev/null && args=(-G Ninja)
    [ -f "$toolchain" ] && args+=("-DCMAKE_TOOLCHAIN_FILE=$toolchain")
    rm -rf "$out"
    mkdir -p "$out"
    # CFLAGS adds to the toolchain's own flags (-m32) instead of replacing them.
    if ! { CFLAGS="-ffunction-sections -fdata-sections" cmake -S "$dir" -B "$out/obj" "${args[@]}" \
             -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" -DCMAKE_INSTALL_LIBDIR=lib \
             -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_C_VISIBILITY_PRESET=hidden \
             -DMBEDTLS_USER_CONFIG_FILE="$config" -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF \
             -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON \
             -DMBEDTLS_FATAL_WARNINGS=OFF -DGEN_FILES=OFF &&
           cmake --build "$out/obj" -j "$jobs" && cmake --install "$out/obj"; } > "$out/build.log" 2>&1; then
      tail -n 40 "$out/build.log" >&2
      echo "mbedtls $name: the build failed, log: $out/build.log" >&2
      return 1
    fi
    # Files that include the installed headers see the same configuration.
    cp "$config" "$out/include/mbedtls/velkirc_user_config.h"
    printf '\n#include "velkirc_user_config.h"\n' >> "$out/include/mbedtls/mbedtls_config.h"
    rm -rf "$out/obj"
    echo "$key" > "$out/key"
    echo "mbedtls $name: built in $((SECONDS - started)) s into $out"
  fi
  mkdir -p "$cache/mbedtls"
  ln -sfn "$out" "$cache/mbedtls/$name"
}

mkdir -p "$cache"
exec 9> "$cache/.mbedtls.lock"
flock 9  # one fetch or build at a time, whoever runs it

case "${1:-all}" in
  fetch) fetch >/dev/null ;;
  build) shift; build "$@" ;;
  *)
    names=("$@")
    [ $# -eq 0 ] || [ "$1" = all ] && names=(linux64 linux32 win32)
    fetch >/dev/null
    for name in "${names[@]}"; do
      toolchain=$(toolchain_of "$name")
      build "$name" "$toolchain"
    done ;;
esac
