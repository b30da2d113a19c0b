#!/bin/sh
# Installs a configured build tree the way a user does, with cmake --install,
# under a prefix of its own whose path holds a space, and again with DESTDIR,
# and fails unless:
# - the agent snippet names the program where that install put it, quoted,
#   and Debian's Zabbix agents (those installed) run it from there: asked
#   with -t for a key on a loopback listener, each answers a number and the
#   listener sees the connection;
# - the manual page names the program and the snippet where that install put
#   them, and what it shows "as shipped" is in the shipped snippet; as man
#   shows them at 50, 60 and 80 columns, both pages hold each path they
#   substitute whole on one line, neither broken at the prefix's space nor
#   hyphenated;
# - the install holds both programs, the templates that templates.sh
#   lists and no other, and the licence, and nothing that
#   belongs to the .deb alone (the copyright file, the changelog, the
#   lintian override); each link of its pages leads to a page it holds, or
#   to the homepage;
# - a prefix that the snippet cannot name, or a relative one, is refused
#   before anything is written.
# Usage: check-install.sh BUILD_DIR WORK_DIR
set -eu
build=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"

fail() { echo "FAIL: $*"; exit 1; }
# snippet_names FILE PROGRAM: the snippet's user parameters run PROGRAM and
# PROGRAM-probe beside it.
snippet_names() {
    grep -qxF "UserParameter=tcp.connect.ms[*],\"$2\" \"\$1\" \"\$2\"" "$1" &&
        grep -qxF "UserParameter=quelvix.probe[*],\"$2-probe\" \"\$1\" \"\$2\" \"\$3\"" "$1" || {
        grep '^UserParameter' "$1" || true
        fail "$1 does not run \"$2\" and \"$2-probe\""
    }
}

# --- A prefix refused ------------------------------------------------------------

refused="$work/a\"b"
if cmake --install "$build" --prefix "$refused" >"$work/refused.log" 2>&1; then
    fail "cmake --install --prefix '$refused' succeeded"
fi
grep -q 'Cannot install under' "$work/refused.log" || { cat "$work/refused.log"; fail "no reason given for refusing '$refused'"; }
if [ -e "$refused" ]; then
    find "$refused"
    fail "the refused install under '$refused' wrote the files above"
fi
echo "cmake --install --prefix '$refused': refused, and nothing written"
# A relative prefix: the snippet would name "rel/pfx/bin/quelvix", a path
# that means something else wherever the agent runs.
if (cd "$work" && cmake --install "$build" --prefix rel/pfx) >"$work/relative.log" 2>&1; then
    fail "cmake --install --prefix rel/pfx succeeded"
fi
grep -qx '  Cannot install under rel/pfx: not an absolute path' "$work/relative.log" ||
    { cat "$work/relative.log"; fail "no one-line reason given for refusing the relative prefix rel/pfx"; }
if [ -e "$work/rel" ]; then
    find "$work/rel"
    fail "the refused install under rel/pfx wrote the files above"
fi
echo "cmake --install --prefix rel/pfx: refused, in one line, and nothing written"

# --- An install under a prefix with a space -------------------------------------

prefix="$work/my tools"
doc="$prefix/share/doc/quelvix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
snippet="$doc/examples/quelvix.conf"
snippet_names "$snippet" "$prefix/bin/quelvix"
listed=$(sh "$here/templates.sh")
for template in $listed; do
    [ -f "$doc/examples/$template" ] || fail "no examples/$template in the install"
done
# Nor any template that the list does not name: the install rules and
# templates.sh each read the list, and must read it alike.
for f in "$doc"/examples/*; do
    [ "${f##*/}" = quelvix.conf ] || printf '%s\n' "$listed" | grep -qxF "${f##*/}" ||
        fail "examples/${f##*/} is in the install, but templates.sh does not list it"
done
sh "$here/check-programs-run.sh" "$work/runs" "$prefix/bin/quelvix" "$prefix/bin/quelvix-probe" ||
    fail "an installed program failed a case"
cmp -s "$doc/LICENSE" "$src/LICENSE" || fail "the install holds no copy of LICENSE in $doc"
for f in share/lintian share/doc/quelvix/copyright share/doc/quelvix/changelog.gz; do
    if [ -e "$prefix/$f" ]; then
        find "$prefix/$f"
        fail "a plain install holds the .deb's own $f"
    fi
done
python3 "$src/cmake/lint/check-docs.py" --installed "$src" "$doc" || fail "the installed pages' links"
echo "cmake --install --prefix '$prefix': the snippet runs \"$prefix/bin/quelvix\"; both programs run;" \
    "the shipped templates and LICENSE are there, nothing of the .deb's own"

# --- The snippet under the agents ---------------------------------------------

started=$(python3 "$(dirname "$0")/../../testbed/listener.py" "$work/accepted")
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
    expr "x$value" : 'x\[[st]|{"up":1,"outcome":"connected","code":0,"handshake_s":[0-9.]*,"lookup_s":[0-9.]*,"run_s":[0-9.]*}\]$' >/dev/null ||
        fail "$name -t $key answered '$answer' (want a connection and its times)"
    echo "$name -t: '$answer'"
done

# --- The manual page ------------------------------------------------------------

# The page's source with the paths as they read: without the "\%" before
# each and with a plain space for each "\ " (how man shows them is checked
# below).
page=$work/quelvix.1
gzip -dc "$prefix/share/man/man1/quelvix.1.gz" | sed -e 's/\\%//g' -e 's/\\ / /g' >"$page"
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
# As man shows the pages at 50, 60 and 80 columns, each path they substitute
# is on one line, whole: not broken at the prefix's space, not hyphenated.
# The paths are the source's @...@ fields with what follows each up to a
# quote or a space (@QUELVIX_DOCS@/zabbix.md), as this install names them.
for name in quelvix quelvix-probe; do
    grep -o '@QUELVIX_[A-Z_]*@[^" ]*' "$src/docs/$name.1.in" |
        sed -e "s|@QUELVIX_PROBE_PROGRAM@|$prefix/bin/quelvix-probe|" -e "s|@QUELVIX_PROGRAM@|$prefix/bin/quelvix|" \
            -e "s|@QUELVIX_SNIPPET@|$snippet|" -e "s|@QUELVIX_DOCS@|$doc/docs|" | sort >"$work/$name.paths"
    if grep '@' "$work/$name.paths"; then
        fail "check-install.sh does not know where the install puts the field above of $name.1.in"
    fi
    for width in 50 60 80; do
        # Longest first, each counted once: one path may begin another.
        MANWIDTH=$width man -l "$prefix/share/man/man1/$name.1.gz" 2>/dev/null |
            awk -v list="$work/$name.paths" '
                BEGIN { while ((getline p <list) > 0) if (!(p in seen)) { seen[p]; paths[++n] = p }
                        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
                            if (length(paths[j]) > length(paths[i])) { t = paths[i]; paths[i] = paths[j]; paths[j] = t } }
                { for (i = 1; i <= n; i++) while ((at = index($0, paths[i])) > 0) {
                      print paths[i]; $0 = substr($0, 1, at - 1) "@" substr($0, at + length(paths[i])) } }' |
            sort >"$work/$name.$width.shown"
        cmp -s "$work/$name.paths" "$work/$name.$width.shown" || {
            MANWIDTH=$width man -l "$prefix/share/man/man1/$name.1.gz" 2>/dev/null | grep -n -A1 -F "$work"
            diff "$work/$name.paths" "$work/$name.$width.shown" || true
            fail "at $width columns, man -l does not show each path of $name.1 whole on one line (<: the paths, >: shown)"
        }
    done
    echo "man -l $name.1 at 50, 60 and 80 columns: each of its $(wc -l <"$work/$name.paths") paths whole on one line"
done

DESTDIR=$work/stage cmake --install "$build" --prefix /opt/quelvix >"$work/stage.log"
snippet_names "$work/stage/opt/quelvix/share/doc/quelvix/examples/quelvix.conf" /opt/quelvix/bin/quelvix
gzip -dc "$work/stage/opt/quelvix/share/man/man1/quelvix.1.gz" | grep -qF '/opt/quelvix/bin/quelvix' ||
    fail "with DESTDIR, the manual page does not name /opt/quelvix/bin/quelvix"
echo "DESTDIR=... cmake --install --prefix /opt/quelvix: the snippet and the manual page name /opt/quelvix/bin/quelvix"
