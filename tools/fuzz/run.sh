#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for a bounded time
# over a copy of its seed corpus. A crash or sanitizer report fails the run;
# its input is copied to the target's crashes-NAME folder beside its corpus,
# so that the replay test of the ordinary build runs it from then on.
# The page interpreter's target queries an in-memory SQLite database through
# the ODBC driver manager and writes files in a folder of its own: each
# target runs with a TMPDIR of its own, removed with its work folder.
# usage: tools/fuzz/run.sh [seconds-per-target] [NAME...]   (default 20)
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../.."
. scripts/common.sh
TALVERN_PACKAGES=(clang libclang-rt-14-dev unixodbc libsqliteodbc)
ensure_packages
seconds=${1:-20}
shift || true
build=${FUZZ_BUILD:-build/fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALVERN_SANITIZE=ON -DTALVERN_FUZZ=ON -DTALVERN_WERROR=ON >/dev/null
mapfile -t lines < <(grep -v '^$' "$build/fuzz_targets.txt")
names=()
for l in "${lines[@]}"; do
  n=${l%% *}
  if [ $# -eq 0 ] || printf '%s\n' "$@" | grep -qx "$n"; then names+=("$n"); fi
done
cmake --build "$build" --target "${names[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
ran=0
for l in "${lines[@]}"; do
  read -r name binary corpus max_len <<<"$l"
  printf '%s\n' "${names[@]}" | grep -qx "$name" || continue
  work=$(mktemp -d)
  mkdir "$work.tmp"
  cp "$corpus"/* "$work/" 2>/dev/null || true
  echo "== fuzzing $name for ${seconds}s"
  if TMPDIR="$work.tmp" "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=4096 \
       -print_final_stats=1 -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$work.log" || true
  else
    failed=$((failed + 1))
    tail -n 60 "$work.log"
    crashes="$corpus/../crashes-$name"
    mkdir -p "$crashes"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$crashes/" 2>/dev/null || true
    echo "== $name failed; its input is in $crashes"
  fi
  ran=$((ran + 1))
  rm -rf "$work" "$work.log" "$work.tmp"
done
echo "fuzz: $((ran - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
