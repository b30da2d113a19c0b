#!/bin/sh
# Reads the .deb that build-deb.sh built into DEB_DIR: fails unless the copy
# built under umask 077 is byte-identical to it, on its homepage and
# maintainer, and unless it unpacks into a scratch root with every file in
# place and its program runs from there, through LAUNCHER when one is given
# (the emulator for a package built for another processor).
# Usage: check-deb.sh DEB_DIR WORK_DIR [LAUNCHER...]
set -eu
debs=$1
work=$2
shift 2
rm -rf "$work"
mkdir -p "$work/root"
deb=$(ls "$debs"/*.deb)
if ! cmp -s "$deb" "$debs/umask-077/$(basename "$deb")"; then
    dpkg-deb -c "$deb" >"$work/022.list"
    dpkg-deb -c "$debs/umask-077/$(basename "$deb")" >"$work/077.list"
    diff "$work/022.list" "$work/077.list" | head -n 20 || true
    echo "the .deb built under umask 077 differs from the one built under 022"
    exit 1
fi
echo "built again under umask 077: the same bytes"
for field in "Homepage: https://quelvix.example/" \
             "Maintainer: quelvix maintainers <maintainers@quelvix.example>"; do
    [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*: }" ] ||
        { echo "its ${field%%:*} is '$(dpkg-deb -f "$deb" "${field%%:*}")', not '${field#*: }'"; exit 1; }
done
echo "Homepage: $(dpkg-deb -f "$deb" Homepage); Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "no libc6 dependency computed"; exit 1; }
dpkg -x "$deb" "$work/root"
for f in usr/bin/quelvix usr/share/man/man1/quelvix.1.gz usr/share/doc/quelvix/README.md \
         usr/share/doc/quelvix/copyright usr/share/doc/quelvix/changelog.gz \
         usr/share/doc/quelvix/examples/quelvix.conf \
         usr/share/doc/quelvix/examples/quelvix_template.yaml \
         usr/share/doc/quelvix/examples/quelvix_template_active.yaml \
         usr/share/doc/quelvix/docs/zabbix.md usr/share/doc/quelvix/docs/windows.md \
         usr/share/lintian/overrides/quelvix; do
    [ -f "$work/root/$f" ] || { echo "missing from the package: /$f"; exit 1; }
done
grep -qxF 'UserParameter=tcp.connect.ms[*],"/usr/bin/quelvix" "$1" "$2"' \
    "$work/root/usr/share/doc/quelvix/examples/quelvix.conf" ||
    { echo "the package's agent snippet does not run /usr/bin/quelvix"; exit 1; }
grep -qF 'ms=$("/usr/bin/quelvix" "$1" "$2")' "$work/root/usr/share/doc/quelvix/examples/quelvix.conf" ||
    { echo "the package's quelvix.probe does not run /usr/bin/quelvix"; exit 1; }
out=$("$@" "$work/root/usr/bin/quelvix" && exit 1 || true)
[ "$out" = "Usage: quelvix <host/ip> <port>" ] || { echo "installed program printed: $out"; exit 1; }
echo "the installed program runs"
