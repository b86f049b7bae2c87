#!/usr/bin/env bash
# Builds the Debian packages (talvern-server, talvern-tools) the way Debian
# builds its own: dpkg-buildflags' hardened flags (fortify, stack protector,
# PIE, full RELRO with BIND_NOW), stripped by cpack.
#   packaging/build-deb.sh [BUILD_DIR [OUT_DIR]]
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
build=${1:-build/deb}
out=${2:-$build/packages}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
export CFLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" CXXFLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" LDFLAGS="$(flags LDFLAGS)"
# Only what the packages hold is built: the tests stay out of this tree.
programs=(quendor regtool vexil-page quendor-ctl vexil-cgi Vexil Vexilc morvat pelgrant Lorvish Pennwick)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
  ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER=$CMAKE_C_COMPILER_LAUNCHER} >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${programs[@]}"
rm -rf "$out"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >/dev/null
ls "$out"/*.deb
