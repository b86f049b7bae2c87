#!/usr/bin/env bash
# Builds the editor's text-routine fuzz target with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build/fuzz and runs it for
# a bounded time.  usage: editor/core/fuzz/run.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/../../.."
. scripts/common.sh
fuzz_target PENNWICK_FUZZ editor_text_fuzz editor/core "${1:-60}"
