#!/usr/bin/env bash
# Builds the editor's text-routine fuzz target with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build/fuzz and runs it for
# a bounded time.  usage: editor/core/fuzz/run.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../../.."
seconds=${1:-60}
build=${FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALVERN_SANITIZE=ON -DPENNWICK_FUZZ=ON >/dev/null
cmake --build "$build" --target editor_text_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/editor/core/editor_text_fuzz" -max_total_time="$seconds" -max_len=512 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work"
