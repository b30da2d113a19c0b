#!/bin/sh
# Builds the .deb from a configured build tree, unpacks it into a scratch root
# and runs the program from there, through LAUNCHER when one is given (the
# emulator for a package built for another processor).
# Usage: check-deb.sh BUILD_DIR WORK_DIR [LAUNCHER...]
set -eu
build=$1
work=$2
shift 2
rm -rf "$work"
mkdir -p "$work/root"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null
deb=$(ls "$work"/*.deb)
echo "built $(basename "$deb"): $(stat -c %s "$deb") bytes"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "no libc6 dependency computed"; exit 1; }
dpkg -x "$deb" "$work/root"
for f in usr/bin/quelvix usr/share/man/man1/quelvix.1.gz usr/share/doc/quelvix/README.md \
         usr/share/doc/quelvix/copyright usr/share/doc/quelvix/changelog.gz \
         usr/share/doc/quelvix/examples/quelvix.conf \
         usr/share/doc/quelvix/examples/quelvix_template.yaml \
         usr/share/doc/quelvix/examples/quelvix_template_active.yaml usr/share/lintian/overrides/quelvix; do
    [ -f "$work/root/$f" ] || { echo "missing from the package: /$f"; exit 1; }
done
grep -qxF 'UserParameter=tcp.connect.ms[*],/usr/bin/quelvix "$1" "$2"' \
    "$work/root/usr/share/doc/quelvix/examples/quelvix.conf" ||
    { echo "the package's agent snippet does not run /usr/bin/quelvix"; exit 1; }
grep -qF 'ms=$("/usr/bin/quelvix" "$1" "$2")' "$work/root/usr/share/doc/quelvix/examples/quelvix.conf" ||
    { echo "the package's quelvix.probe does not run /usr/bin/quelvix"; exit 1; }
out=$("$@" "$work/root/usr/bin/quelvix" && exit 1 || true)
[ "$out" = "Usage: quelvix <host/ip> <port>" ] || { echo "installed program printed: $out"; exit 1; }
echo "the installed program runs"
