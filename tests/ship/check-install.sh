#!/bin/sh
# Installs a configured build tree the way a user does, with cmake --install,
# under a prefix of its own and again with DESTDIR, and fails unless the agent
# snippet names the program where that install put it and the install holds
# nothing that belongs to the .deb alone (the lintian override).
# Usage: check-install.sh BUILD_DIR WORK_DIR
set -eu
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

# snippet_names FILE PROGRAM: the snippet's user parameters run PROGRAM.
snippet_names() {
    grep -qxF "UserParameter=tcp.connect.ms[*],$2 \"\$1\" \"\$2\"" "$1" &&
        grep -q "^UserParameter=quelvix.probe\[\*\],.*ms=\$(\"$2\" \"\$1\" \"\$2\")" "$1" || {
        grep '^UserParameter' "$1" || true
        echo "FAIL: $1 does not run $2"
        exit 1
    }
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
snippet_names "$prefix/share/doc/quelvix/examples/quelvix.conf" "$prefix/bin/quelvix"
for template in quelvix_template.yaml quelvix_template_active.yaml; do
    [ -f "$prefix/share/doc/quelvix/examples/$template" ] ||
        { echo "FAIL: no examples/$template in the install"; exit 1; }
done
out=$("$prefix/bin/quelvix" && exit 1 || true)
[ "$out" = "Usage: quelvix <host/ip> <port>" ] || { echo "FAIL: the installed program printed: $out"; exit 1; }
if [ -e "$prefix/share/lintian" ]; then
    find "$prefix/share/lintian"
    echo "FAIL: a plain install holds the .deb's lintian override"
    exit 1
fi
echo "cmake --install --prefix $prefix: the snippet runs $prefix/bin/quelvix; no lintian override"

DESTDIR=$work/stage cmake --install "$build" --prefix /opt/quelvix >"$work/stage.log"
snippet_names "$work/stage/opt/quelvix/share/doc/quelvix/examples/quelvix.conf" /opt/quelvix/bin/quelvix
echo "DESTDIR=... cmake --install --prefix /opt/quelvix: the snippet runs /opt/quelvix/bin/quelvix"
