#!/bin/sh
# The .deb that the .deb checks read, built once: from a configured build
# tree into DEB_DIR under umask 022, and again into DEB_DIR/umask-077 under
# umask 077 (check-deb.sh holds the two to the same bytes).
# Usage: build-deb.sh BUILD_DIR DEB_DIR
set -eu
build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
(umask 022 && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >/dev/null)
(umask 077 && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/umask-077" >/dev/null)
deb=$(ls "$out"/*.deb)
echo "built $(basename "$deb"): $(stat -c %s "$deb") bytes, and again under umask 077"
