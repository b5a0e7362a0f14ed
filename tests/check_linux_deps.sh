#!/usr/bin/env bash
# Checks that a Linux plugin loads on systems with an old C library: every
# symbol version it asks for is GLIBC_x no newer than the given one (none of
# the C++ runtime's GLIBCXX/CXXABI or libgcc's GCC versions: those are
# linked in and hidden), and it needs only the C library's own files.
# Usage: check_linux_deps.sh LIBRARY [MAX_GLIBC] [OBJDUMP]
set -euo pipefail
library=$1 max=${2:-2.31} objdump=${3:-objdump}
# glibc before 2.34 keeps threads, dlopen, clocks and maths in files of
# their own; they come with every glibc and count as the C library.
allowed_needed=$'ld-linux.so.2\nlibc.so.6\nlibdl.so.2\nlibm.so.6\nlibpthread.so.0\nlibrt.so.1'

versions=$("$objdump" -T "$library" | sed -nE 's/.*\(([^)]+)\).*/\1/p' | sort -uV)
needed=$("$objdump" -p "$library" | awk '$1 == "NEEDED" {print $2}' | sort -u)
fail=0
not_glibc=$(grep -v '^GLIBC_[0-9.]*$' <<<"$versions" || true)
if [ -n "$not_glibc" ]; then
  echo "$library asks for versions other than the C library's: $(echo $not_glibc)"; fail=1
fi
newest=$(grep '^GLIBC_' <<<"$versions" | sed 's/^GLIBC_//' | sort -V | tail -n 1)
if [ -n "$newest" ] && [ "$(printf '%s\n' "$newest" "$max" | sort -V | tail -n 1)" != "$max" ]; then
  echo "$library needs GLIBC_$newest, newer than $max, for:"
  "$objdump" -T "$library" | sed -nE 's/.*\(GLIBC_([0-9.]+)\) +(.*)/\1 \2/p' | sort -V \
    | while read -r version symbol; do
        [ "$(printf '%s\n' "$version" "$max" | sort -V | tail -n 1)" = "$max" ] || echo "  $symbol (GLIBC_$version)"
      done
  fail=1
fi
extra=$(comm -23 <(echo "$needed") <(echo "$allowed_needed"))
if [ -n "$extra" ]; then
  echo "$library needs libraries beyond the C library's: $(echo $extra)"; fail=1
fi
[ "$fail" -eq 0 ] || exit 1
echo "$library: needs $(echo $needed); versions $(echo $versions)"
