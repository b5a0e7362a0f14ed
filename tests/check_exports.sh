#!/usr/bin/env bash
# Checks that a built plugin exports exactly its five entry points.
# Usage: check_exports.sh elf|windows LIBRARY [TOOL]
set -euo pipefail
kind=$1 library=$2 tool=${3:-}
expected=$'AmxLoad\nAmxUnload\nLoad\nSupports\nUnload'
if [ "$kind" = elf ]; then
  actual=$(${tool:-nm} -D --defined-only "$library" | awk '{print $NF}' | sort)
else
  # the export table of a PE file, as objdump prints it
  actual=$(${tool:-objdump} -p "$library" | awk '/^\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\t\[/{print $NF} on && /^$/{on=0}' | sort)
fi
if [ "$actual" != "$expected" ]; then
  echo "exports of $library:"; echo "$actual"; echo "expected:"; echo "$expected"
  exit 1
fi
echo "exports of $library: $(echo $actual)"
