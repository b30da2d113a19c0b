#!/bin/sh
# Reads the .deb that build-deb.sh built into DEB_DIR: fails unless the copy
# built under umask 077 is byte-identical to it, on its homepage and
# maintainer, and unless it unpacks into a scratch root with every file in
# place (the templates that templates.sh lists among them,
# the licence in the copyright file alone), each link of its pages leading
# to a page it holds or to the homepage, and both programs run from there,
# through LAUNCHER when one is given (the emulator for a package built for
# another processor).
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
# The description names both programs.
dpkg-deb -f "$deb" Description | grep -qw 'quelvix-probe' ||
    { dpkg-deb -f "$deb" Description; echo "its Description does not name quelvix-probe"; exit 1; }
echo "its Description names quelvix-probe: $(dpkg-deb -f "$deb" Description | grep -w quelvix-probe | sed 's/^ *//')"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "no libc6 dependency computed"; exit 1; }
dpkg -x "$deb" "$work/root"
here=$(cd "$(dirname "$0")" && pwd)
for f in usr/bin/quelvix usr/bin/quelvix-probe usr/share/man/man1/quelvix.1.gz \
         usr/share/man/man1/quelvix-probe.1.gz usr/share/doc/quelvix/README.md \
         usr/share/doc/quelvix/copyright usr/share/doc/quelvix/changelog.gz \
         usr/share/doc/quelvix/examples/quelvix.conf \
         $(sh "$here/templates.sh" | sed 's|^|usr/share/doc/quelvix/examples/|') \
         usr/share/doc/quelvix/docs/zabbix.md usr/share/doc/quelvix/docs/windows.md \
         usr/share/lintian/overrides/quelvix; do
    [ -f "$work/root/$f" ] || { echo "missing from the package: /$f"; exit 1; }
done
[ ! -e "$work/root/usr/share/doc/quelvix/LICENSE" ] ||
    { echo "the package holds LICENSE beside its copyright file"; exit 1; }
python3 "$here/../../cmake/lint/check-docs.py" --installed "$here/../.." "$work/root/usr/share/doc/quelvix" ||
    { echo "the package's pages link to what it does not hold"; exit 1; }
grep -qxF 'UserParameter=tcp.connect.ms[*],"/usr/bin/quelvix" "$1" "$2"' \
    "$work/root/usr/share/doc/quelvix/examples/quelvix.conf" ||
    { echo "the package's agent snippet does not run /usr/bin/quelvix"; exit 1; }
grep -qxF 'UserParameter=quelvix.probe[*],"/usr/bin/quelvix-probe" "$1" "$2" "$3"' \
    "$work/root/usr/share/doc/quelvix/examples/quelvix.conf" ||
    { echo "the package's quelvix.probe does not run /usr/bin/quelvix-probe"; exit 1; }
# The launcher's words, each after --launcher.
words=$#
for word in "$@"; do set -- "$@" --launcher "$word"; done
shift "$words"
sh "$here/check-programs-run.sh" "$work/runs" "$@" "$work/root/usr/bin/quelvix" "$work/root/usr/bin/quelvix-probe" ||
    { echo "an installed program failed a case"; exit 1; }
echo "the installed programs run"
