#!/bin/sh
# Fails if a file of the tree stops processes by name (pkill, killall, pgrep
# or pidof feeding kill): the machine that builds quelvix may run a production
# Zabbix agent, and a stop by name would stop it too. Scripts and tests stop
# only what they started, by its PID. Prose (*.md) may name these tools to
# warn against them. Usage: check-stop-by-name.sh SOURCE_DIR
set -eu
cd "$1"
top=$(pwd -P)
self=tests/lint/check-stop-by-name.sh
# git trusts the tree for these read-only queries, also when another user
# owns it (root on a user's checkout).
files() {
    if git -c safe.directory="$top" rev-parse --git-dir >/dev/null 2>&1; then
        git -c safe.directory="$top" ls-files --cached --others --exclude-standard
    else
        find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'
    fi
}
found=$(files | grep -v -e '\.md$' -e "^$self\$" | while IFS= read -r f; do
    [ -f "$f" ] || continue
    grep -InwE 'pkill|killall|killall5|pgrep|pidof' "$f" | sed "s|^|$f:|" || true
done)
if [ -n "$found" ]; then
    echo "$found"
    echo "FAIL: the tree stops processes by name; stop what was started by its PID"
    exit 1
fi
echo "no stop by name in the tree"
