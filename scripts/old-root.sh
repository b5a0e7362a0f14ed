#!/usr/bin/env bash
# An old Linux system to build and test on: a Debian 11 (bullseye, glibc
# 2.31) i386 root with that system's own g++, cmake, ninja and GoogleTest.
# A library built there needs nothing newer than what Debian 11 and
# Ubuntu 20.04 ship, so servers on those systems can load it.
#
#   scripts/old-root.sh create        make the root unless it is there
#   scripts/old-root.sh run CMD...    run CMD inside it, in the repository
#   scripts/old-root.sh path          print where the root lives
#
# The root is made once, from the Debian archive this machine's apt uses,
# and kept in $VELKIRC_OLD_ROOT (default /var/cache/velkirc/bullseye-i386).
# It is built beside that as *.partial and renamed only when complete, so
# an interrupted run is noticed and made anew. The repository is
# bind-mounted at its own path, and so is the cache ($VELKIRC_CACHE, where
# libraries built inside for the release live); /proc, /dev, the repository
# and the cache are mounted
# in a mount namespace of the command's own, so they go when it ends,
# however it ends. Needs root.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
suite=bullseye
arch=i386
cache="${VELKIRC_CACHE:-/var/cache/velkirc}"
old_root="${VELKIRC_OLD_ROOT:-$cache/$suite-$arch}"
# What is installed inside. Adding a package here installs it into an
# existing root on its next use.
packages=(g++ cmake ninja-build googletest)
stamp_name=.velkirc-root  # written last: the list of packages installed

die() { echo "old-root: $*" >&2; exit 1; }

# The URI of the first deb source of the main archive (not a security or
# updates suite) in this machine's apt sources, deb822 or one-line form.
apt_archive_uri() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function main_suite(   n, w, i) { n = split(suites, w, /[ \t]+/); for (i = 2; i <= n; i++) if (w[i] != "" && w[i] !~ /-(security|updates|backports)$/) return 1; return 0 }
      function flush() { if (types ~ /(^| )deb( |$)/ && main_suite() && uri != "") { print uri; found = 1; exit } types = suites = uri = "" }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:"  { types = $0; sub(/^[^:]*:[ \t]*/, "", types) }
      tolower($1) == "suites:" { suites = $0 }
      tolower($1) == "uris:"   { uri = $2 }
      END { if (!found) flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                       if ($(i + 1) !~ /-(security|updates)/) { print $i; exit } }' "$f"
  done
}

serves_suite() { wget -q --spider --tries=2 --timeout=20 "$1/dists/$suite/Release"; }

# The archive this machine uses, if it still has the old suite; otherwise
# the same host's archive of old releases.
pick_mirror() {
  local uri base candidate
  uri=$(apt_archive_uri | head -n 1)
  [ -n "$uri" ] || die "no deb source in this machine's apt sources"
  uri=${uri%/}
  base=$(sed -E 's|^([a-z]+://[^/]+).*|\1|' <<<"$uri")
  for candidate in "$uri" "$base/debian-archive/debian" "$base/debian"; do
    if serves_suite "$candidate"; then echo "$candidate"; return; fi
  done
  die "neither $uri nor $base/debian-archive/debian serves $suite"
}

# Fails when anything is mounted at or below a directory.
nothing_mounted_below() {
  ! awk -v d="$1" '$5 == d || index($5, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# Runs CMD in the root DIR with /proc, /dev and the repository mounted, in
# a mount namespace that ends with the command.
in_root() {
  local dir=$1; shift
  local cwd=$PWD
  case "$cwd/" in "$repo"/*) ;; *) cwd=$repo ;; esac
  unshare --mount --propagation private -- /bin/bash -euc '
    dir=$1 repo=$2 cwd=$3 cache=$4; shift 4
    mount -t proc proc "$dir/proc"
    mount --rbind /dev "$dir/dev"
    mkdir -p "$dir$repo"
    mount --bind "$repo" "$dir$repo"
    # the cache at its own path too: libraries built inside for the release build
    mkdir -p "$cache" "$dir$cache"
    mount --bind "$cache" "$dir$cache"
    cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
    # uname says i686 inside, as on a 32-bit system
    exec setarch i686 chroot "$dir" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
      HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" VELKIRC_CACHE="$cache" DEBIAN_FRONTEND=noninteractive \
      /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
  ' in_root "$dir" "$repo" "$cwd" "$cache" "$@"
}

install_packages() {
  local dir=$1
  in_root "$dir" sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@" > /dev/null && apt-get clean' \
    apt "${packages[@]}"
  printf '%s\n' "${packages[@]}" > "$dir/$stamp_name"
}

make_root() {
  local partial="$old_root.partial" mirror
  if [ -e "$partial" ]; then
    echo "old-root: removing the half-made $partial"
    nothing_mounted_below "$partial" || die "$partial has mounts below it; unmount them first"
    rm -rf --one-file-system "$partial"
  fi
  mirror=$(pick_mirror)
  echo "old-root: making $old_root from $mirror ($suite, $arch)"
  mkdir -p "$partial"
  # debootstrap mounts /proc in the target itself: keep that in a namespace
  unshare --mount --propagation private -- \
    debootstrap --variant=minbase --arch="$arch" "$suite" "$partial" "$mirror" > "$partial.log" 2>&1 \
    || { tail -n 20 "$partial.log" >&2; die "debootstrap failed (log: $partial.log)"; }
  echo "deb $mirror $suite main" > "$partial/etc/apt/sources.list"
  # an archived suite's Release file is past its valid-until date
  echo 'Acquire::Check-Valid-Until "false";' > "$partial/etc/apt/apt.conf.d/99velkirc"
  install_packages "$partial"
  rm -f "$partial.log"
  mv "$partial" "$old_root"
  echo "old-root: ready"
}

# Makes the root unless it is complete, and installs what the package
# list gained since it was made. One caller at a time.
ensure_root() {
  [ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
  mkdir -p "$(dirname "$old_root")"
  exec 9> "$old_root.lock"
  flock 9
  if [ ! -f "$old_root/$stamp_name" ]; then
    if [ -e "$old_root" ]; then
      nothing_mounted_below "$old_root" || die "$old_root is incomplete and has mounts below it"
      rm -rf --one-file-system "$old_root"
    fi
    make_root
  elif [ "$(cat "$old_root/$stamp_name")" != "$(printf '%s\n' "${packages[@]}")" ]; then
    install_packages "$old_root"
  fi
  flock -u 9
}

case "${1:-}" in
  create) ensure_root ;;
  run)
    shift
    [ $# -gt 0 ] || die "usage: old-root.sh run CMD..."
    ensure_root
    in_root "$old_root" "$@" ;;
  path) echo "$old_root" ;;
  *) die "usage: old-root.sh create | run CMD... | path" ;;
esac
