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
. scripts/common.sh
build_programs "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
  ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER=$CMAKE_C_COMPILER_LAUNCHER}
rm -rf "$out"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >/dev/null

# cpack splits the debug symbols out by build id into a .ddeb beside each
# package; Debian ships these as NAME-dbgsym_VERSION_ARCH.deb with compressed
# debug sections, files 0644, correct md5sums and the main package's doc
# folder, which is what dh_strip and dh_builddeb make.
for ddeb in "$out"/*-dbgsym_*.ddeb; do
  [ -e "$ddeb" ] || continue
  tree=$(mktemp -d)
  dpkg-deb -R "$ddeb" "$tree"
  package=$(dpkg-deb -f "$ddeb" Package)
  find "$tree/usr/lib/debug" -type f -name '*.debug' -exec objcopy --compress-debug-sections {} \; -exec chmod 0644 {} +
  mkdir -p "$tree/usr/share/doc"
  ln -s "${package%-dbgsym}" "$tree/usr/share/doc/$package"
  (cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
  sed -i "s/^Installed-Size: .*/Installed-Size: $(du -sk --exclude=DEBIAN "$tree" | cut -f1)/" "$tree/DEBIAN/control"
  dpkg-deb --build --root-owner-group "$tree" "${ddeb%.ddeb}.deb" >/dev/null
  rm -rf "$tree" "$ddeb"
done
ls "$out"/*.deb
