#!/usr/bin/env bash
# Builds the word-processor converter's fuzz target with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build/fuzz and runs it for
# a bounded time.  usage: engine/tags-data/fuzz/run.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../../.."
seconds=${1:-60}
build=${FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALVERN_SANITIZE=ON -DVEXIL_FUZZ=ON >/dev/null
cmake --build "$build" --target wpc_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/engine/tags-data/wpc_fuzz" -max_total_time="$seconds" -max_len=512 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work"
