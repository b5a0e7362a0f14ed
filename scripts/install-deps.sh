#!/usr/bin/env bash
# Installs the Debian packages that building and testing velkirc needs,
# only those that are missing. Needs root for apt-get; prints what is
# missing otherwise.
set -euo pipefail

packages=(cmake ninja-build g++ gcc-multilib g++-multilib googletest
          g++-mingw-w64-i686 binutils-mingw-w64-i686
          clang libclang-rt-14-dev valgrind python3 tmux ngircd inspircd
          zip unzip debootstrap dpkg-dev anope openssl libnss-wrapper
          libembryo-bin libembryo1 libembryo1:i386 wine wine32:i386
          "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# mbedTLS for the three builds, from Debian's source package, cached
# outside the tree (built only when missing or changed).
tls_library() {
  local cache=${VELKIRC_CACHE:-/var/cache/velkirc}
  if [ "$(id -u)" -eq 0 ] || { mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ]; }; then
    "$(dirname "${BASH_SOURCE[0]}")/mbedtls.sh" | { grep -v 'up to date' || true; }
  else
    echo "TLS stays off: scripts/mbedtls.sh needs root or a writable VELKIRC_CACHE" >&2
  fi
}
[ ${#missing[@]} -eq 0 ] && { tls_library; exit 0; }
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages (install them as root): ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# the 32-bit script interpreter (libembryo1:i386) and wine32 come from the i386 archive
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
# other installs may hold the package lock for a while: wait for it
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
# the packaged servers and services may start as services; the tests start their own
for service in ngircd inspircd anope; do
  command -v service >/dev/null 2>&1 && service "$service" stop >/dev/null 2>&1 || true
done
tls_library
