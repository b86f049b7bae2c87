#!/usr/bin/env bash
# Builds the request-reader fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs it for a bounded time.
# usage: server/fuzz/run.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../.."
seconds=${1:-60}
build=${FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALVERN_SANITIZE=ON -DQUENDOR_FUZZ=ON >/dev/null
cmake --build "$build" --target request_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp server/fuzz/corpus/* "$work/"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The trace log is standard error; keep libFuzzer's own report readable.
"$build/server/request_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$work/" "$work"
