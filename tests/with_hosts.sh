#!/usr/bin/env bash
# Runs a command whose name lookups read tests/support/dual-stack.hosts
# first (libnss-wrapper, preloaded), with VELKIRC_DUAL_STACK_NAME naming
# the name there that has an address of each family (no comments in that
# file: the wrapper refuses a file with any). Fails when the
# wrapper is not installed (scripts/install-deps.sh installs it).
#
#   tests/with_hosts.sh COMMAND [ARGS...]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# the loader says when it cannot preload the library, and goes on without
[[ -z "$(LD_PRELOAD=libnss_wrapper.so true 2>&1)" ]] ||
    { echo "with_hosts: libnss_wrapper.so is missing (apt-get install libnss-wrapper)" >&2; exit 1; }
# The sanitizers' runtime wants to come first; the wrapper has to.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export LD_PRELOAD="libnss_wrapper.so${LD_PRELOAD:+ $LD_PRELOAD}"
export NSS_WRAPPER_HOSTS="$here/support/dual-stack.hosts"
export VELKIRC_DUAL_STACK_NAME=dual.velkirc.test
exec "$@"
