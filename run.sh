#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on its default
# configuration and document tree.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"
. scripts/common.sh
ensure_packages
build_tree build/release -DCMAKE_BUILD_TYPE=Release
echo "Built into build/release/stage."
