#!/usr/bin/env bash
# Puts the Embryo interpreter's header, Embryo.h, and the one header it
# includes, Efl_Config.h, into DEST, for velkirc-host's --script. Debian
# ships them only in libefl-all-dev, which pulls in the whole toolkit, so
# this downloads that package without installing it and takes just the two
# files out of it. Nothing else of the package is kept.
#
#   scripts/embryo-header.sh DEST
#
# Does nothing when DEST already has them. Exit 1 when the package cannot
# be downloaded (as root it refreshes the package lists once and retries).
set -euo pipefail

dest="${1:?usage: scripts/embryo-header.sh DEST}"
package=libefl-all-dev
[[ -f "$dest/Embryo.h" && -f "$dest/Efl_Config.h" ]] && exit 0

work="$(mktemp -d "${TMPDIR:-/tmp}/velkirc-embryo.XXXXXX")"
trap 'rm -rf "$work"' EXIT

download() { (cd "$work" && apt-get download -q "$package") >"$work/download.log" 2>&1; }
if ! download; then
    if [[ "$(id -u)" == 0 ]] && apt-get update -qq >>"$work/download.log" 2>&1 && download; then
        :
    else
        echo "embryo-header.sh: cannot download $package:" >&2
        tail -n 5 "$work/download.log" >&2
        exit 1
    fi
fi
dpkg-deb -x "$work"/"$package"_*.deb "$work/files"
mkdir -p "$dest"
for header in embryo-1/Embryo.h eina-1/Efl_Config.h; do
    cp "$work/files/usr/include/$header" "$dest/"
done
