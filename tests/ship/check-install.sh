#!/bin/sh
# Installs a configured build tree the way a user does, with cmake --install,
# under a prefix of its own whose path holds a space, and again with DESTDIR,
# and fails unless:
# - the agent snippet names the program where that install put it, quoted,
#   and Debian's Zabbix agents (those installed) run it from there: asked
#   with -t for a key on a loopback listener, each answers a number and the
#   listener sees the connection;
# - the manual page names the program and the snippet where that install put
#   them, and what it shows "as shipped" is in the shipped snippet;
# - the install holds nothing that belongs to the .deb alone (the lintian
#   override).
# Usage: check-install.sh BUILD_DIR WORK_DIR
set -eu
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAIL: $*"; exit 1; }
# snippet_names FILE PROGRAM: the snippet's user parameters run PROGRAM.
snippet_names() {
    grep -qxF "UserParameter=tcp.connect.ms[*],\"$2\" \"\$1\" \"\$2\"" "$1" &&
        grep -qF "ms=\$(\"$2\" \"\$1\" \"\$2\")" "$1" || {
        grep '^UserParameter' "$1" || true
        fail "$1 does not run \"$2\""
    }
}

prefix="$work/my tools"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
snippet="$prefix/share/doc/quelvix/examples/quelvix.conf"
snippet_names "$snippet" "$prefix/bin/quelvix"
for template in quelvix_template.yaml quelvix_template_active.yaml; do
    [ -f "$prefix/share/doc/quelvix/examples/$template" ] || fail "no examples/$template in the install"
done
out=$("$prefix/bin/quelvix" && exit 1 || true)
[ "$out" = "Usage: quelvix <host/ip> <port>" ] || fail "the installed program printed: $out"
if [ -e "$prefix/share/lintian" ]; then
    find "$prefix/share/lintian"
    fail "a plain install holds the .deb's lintian override"
fi
echo "cmake --install --prefix '$prefix': the snippet runs \"$prefix/bin/quelvix\"; no lintian override"

# --- The snippet under the agents ---------------------------------------------

started=$(python3 "$(dirname "$0")/counting-listener.py" "$work/accepted")
port=${started% *}
listener=${started#* }
trap 'kill "$listener" 2>/dev/null || true' EXIT
accepted() { [ -f "$work/accepted" ] && wc -l <"$work/accepted" || echo 0; }

agents=0
for agent in /usr/sbin/zabbix_agentd /usr/sbin/zabbix_agent2; do
    if [ ! -x "$agent" ]; then
        echo "skipped: $agent is not installed"
        continue
    fi
    agents=$((agents + 1))
    name=$(basename "$agent")
    conf=$work/$name.conf
    printf '%s\n' LogType=console Server=127.0.0.1 Hostname=quelvix-test \
        "ControlSocket=$work/$name.sock" "Include=$snippet" >"$conf"
    [ "$name" = zabbix_agent2 ] || sed -i /^ControlSocket=/d "$conf"
    before=$(accepted)
    key="tcp.connect.ms[127.0.0.1,$port]"
    answer=$("$agent" -c "$conf" -t "$key" 2>&1 | tr -s ' ') || true
    i=0
    while [ $(($(accepted) - before)) -lt 1 ] && [ "$i" -lt 600 ]; do
        i=$((i + 1))
        sleep 0.05
    done
    seen=$(($(accepted) - before))
    value=${answer#"$key "}
    [ "$value" != "$answer" ] && expr "x$value" : 'x\[[st]|[0-9][0-9]*\]$' >/dev/null &&
        [ "$seen" -eq 1 ] ||
        fail "$name -t $key answered '$answer', and the listener saw $seen connections (want a number, and 1)"
    echo "$name -t: '$answer', the listener saw the connection"
    # The templates' key: a connection, and so Up.
    key="quelvix.probe[127.0.0.1,$port]"
    answer=$("$agent" -c "$conf" -t "$key" 2>&1 | tr -s ' ') || true
    value=${answer#"$key "}
    expr "x$value" : 'x\[[st]|{"ms":[0-9]*,"run_ms":[0-9]*,"up":1}\]$' >/dev/null ||
        fail "$name -t $key answered '$answer' (want a time and up 1)"
    echo "$name -t: '$answer'"
done

# --- The manual page ------------------------------------------------------------

page=$work/quelvix.1
gzip -dc "$prefix/share/man/man1/quelvix.1.gz" >"$page"
grep -qF ".IR \"$snippet\"" "$page" || fail "the manual page does not name the snippet at $snippet"
grep -qxF "UserParameter=tcp.connect.ms[*],\"$prefix/bin/quelvix\" \"\$1\" \"\$2\"" "$page" ||
    fail "the manual page does not show the snippet's line for $prefix/bin/quelvix"
if grep -n '/usr/' "$page"; then
    fail "the manual page names the places above, not the install's"
fi
# Each line of the example that follows "as shipped in" is in the snippet.
awk '/as shipped in/ { found = 1 } found && /^\.nf/ { inside = 1; next }
     inside && /^\.fi/ { exit } inside' "$page" >"$work/shipped.lines"
[ -s "$work/shipped.lines" ] || fail "the manual page shows nothing as shipped"
while IFS= read -r line; do
    grep -qxF -- "$line" "$snippet" || fail "the manual page shows '$line' as shipped, but the snippet has no such line"
done <"$work/shipped.lines"
echo "the manual page names \"$prefix/bin/quelvix\" and $snippet, and shows as shipped only what the snippet holds"

DESTDIR=$work/stage cmake --install "$build" --prefix /opt/quelvix >"$work/stage.log"
snippet_names "$work/stage/opt/quelvix/share/doc/quelvix/examples/quelvix.conf" /opt/quelvix/bin/quelvix
gzip -dc "$work/stage/opt/quelvix/share/man/man1/quelvix.1.gz" | grep -qF '/opt/quelvix/bin/quelvix' ||
    fail "with DESTDIR, the manual page does not name /opt/quelvix/bin/quelvix"
echo "DESTDIR=... cmake --install --prefix /opt/quelvix: the snippet and the manual page name /opt/quelvix/bin/quelvix"
