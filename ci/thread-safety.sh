#!/usr/bin/env bash
# Builds the core (irc/ and threads/) with clang's thread-safety analysis as
# errors: every member marked GUARDED_BY must be touched with its lock held,
# every function marked REQUIRES called with it. Ends with one line.
# (clang's unused-private-field warning is off: a member one platform uses
# looks unused on the other; the gcc builds keep the project's warnings.)
#
# BUILD_DIR   where the build goes (default build/thread-safety)
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
dir="${BUILD_DIR:-build/thread-safety}"
compiler="$(command -v clang++ || command -v clang++-14 || true)"
if [ -z "$compiler" ]; then
  echo "thread-safety: no clang++ found"
  exit 1
fi
if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$compiler" \
     -DVELKIRC_TESTS=OFF -DCMAKE_CXX_FLAGS="-Wthread-safety -Wthread-safety-beta -Werror -Wno-error=unused-private-field" > "$dir.log" 2>&1 ||
   ! cmake --build "$dir" --target velkirc_core -j "$(nproc 2>/dev/null || echo 2)" -- -k 0 >> "$dir.log" 2>&1; then
  grep -E 'error|warning' "$dir.log" | head -n 40
  echo "thread-safety: failed"
  exit 1
fi
echo "thread-safety: clean"
