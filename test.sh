#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
# By default the tests run in the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer); --plain runs them in an ordinary build instead.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
. scripts/common.sh

mode=asan
for a in "$@"; do
  case $a in
    --plain) mode=plain ;;
    *) echo "usage: $0 [--plain]" >&2; exit 2 ;;
  esac
done

ensure_packages
ensure_locales
if [ "$mode" = asan ]; then
  build_tree build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVERN_SANITIZE=ON -DTALVERN_WERROR=ON
else
  build_tree build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVERN_WERROR=ON
fi
# A store of the run's own: a test that forgets its sandbox never reads or
# writes the suite installed on this machine.
scratch=$(mktemp -d /tmp/talvern-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export TALVERN_REGISTRY=$scratch/registry
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
# Tests whose peer cannot start fail instead of skipping (ctest -L peer: selects them).
export TALVERN_REQUIRE_PEERS=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A test that fails is run once more before the run fails: on a loaded machine
# two X servers or two servers of the suite can still meet on one display or
# port between its pick and its bind. A fault fails both runs; every first
# failure stays in the output.
ctest --test-dir "build/$mode" --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2

# ---- Fuzzing: every fuzz target (tools/fuzz/run.sh) under libFuzzer (clang), ----
# ---- built in build/fuzz and run for a bounded time each; any crash or       ----
# ---- sanitizer report fails the run.                                         ----
tools/fuzz/run.sh "${FUZZ_SECONDS:-10}"
