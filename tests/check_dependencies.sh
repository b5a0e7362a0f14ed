#!/usr/bin/env bash
# Checks that a built plugin needs nothing a server lacks: an ELF library
# only the C library's own libraries and the loader (libstdc++, libgcc and
# mbedTLS are linked in), a DLL only DLLs that every Windows since Vista has.
# Usage: check_dependencies.sh elf|windows LIBRARY [OBJDUMP]
set -euo pipefail
kind=$1 library=$2 tool=${3:-objdump}
if [ "$kind" = elf ]; then
  needed=$($tool -p "$library" | awk '/NEEDED/ {print $2}')
  allowed='^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1|ld-linux\.so\.2|ld-linux-x86-64\.so\.2)$'
else
  needed=$($tool -p "$library" | awk '/DLL Name:/ {print $3}')
  allowed='^(kernel32|ws2_32|msvcrt|bcrypt|crypt32|advapi32)\.dll$'
fi
unexpected=$(grep -viE "$allowed" <<<"$needed" || true)
if [ -n "$unexpected" ]; then
  echo "$library needs: $(echo $unexpected)"
  exit 1
fi
echo "$library needs only: $(echo $needed)"
