#!/usr/bin/env bash
# Builds platform/ui's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs it for a bounded time.
# usage: platform/ui/fuzz/run.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../../.."
seconds=${1:-60}
build=${FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALVERN_SANITIZE=ON -DTALVERN_UI_FUZZ=ON >/dev/null
cmake --build "$build" --target ui_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/platform/ui/ui_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work"
