#!/bin/sh
# Bumps the version in copies of SOURCE_DIR, in one place or several, and
# configures each: configuring must stop, naming exactly the places left
# behind (the RPM spec's Version, its newest changelog entry, the Debian
# changelog's newest entry), until every place names the version project()
# does; a Release bumped without a changelog entry for it stops too.
# Usage: check-versions.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/clean"
trap 'rm -rf "$work"/clean "$work"/case*/' EXIT
(cd "$src" && tar cf - --exclude=./build --exclude=./.git .) | tar xf - -C "$work/clean"
old=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$work/clean/CMakeLists.txt" | head -n 1)
[ -n "$old" ] || { echo "FAIL: no VERSION in project()"; exit 1; }
new=9.9.9

# bump TREE PLACE: writes the new version into one place of TREE.
bump() {
    case $2 in
        project) sed -i "s/^\\( *VERSION \\)$old\$/\\1$new/" "$1/CMakeLists.txt" ;;
        spec-version) sed -i "s/^\\(Version: *\\)$old\$/\\1$new/" "$1/packaging/rpm/quelvix.spec" ;;
        spec-changelog) sed -i "/^%changelog\$/a\\
* Sat Dec 19 2026 quelvix maintainers <maintainers@quelvix.example> - $new-1\\
- A new version.\\
" "$1/packaging/rpm/quelvix.spec" ;;
        spec-release) sed -i 's/^\(Release: *\)1%/\12%/' "$1/packaging/rpm/quelvix.spec" ;;
        deb-changelog)
            { printf 'quelvix (%s) unstable; urgency=medium\n\n  * A new version.\n\n' "$new"
              printf ' -- quelvix maintainers <maintainers@quelvix.example>  Sat, 19 Dec 2026 12:00:00 +0000\n\n'
              cat "$1/packaging/deb/changelog"; } >"$1/changelog.new"
            mv "$1/changelog.new" "$1/packaging/deb/changelog" ;;
    esac
}

status=0
n=0
# what is bumped | what configuring must name, "-" for nothing (it configures)
while IFS='|' read -r places named; do
    n=$((n + 1))
    tree=$work/case$n
    cp -a "$work/clean" "$tree"
    for place in $places; do bump "$tree" "$place"; done
    set +e
    out=$(SOURCE_DATE_EPOCH=0 cmake -S "$tree" -B "$tree/build" -G Ninja -DBUILD_TESTING=OFF 2>&1)
    configured=$?
    set -e
    # Each place the message names, as "FILE: Version", "FILE: %changelog"
    # or "FILE: changelog".
    said=$(echo "$out" |
        sed -n 's/^ *\(packaging\/[^:]*\): \(Version\|the newest %changelog\|the newest entry\).*/\1: \2/p' |
        sed 's/the newest %changelog$/%changelog/; s/the newest entry$/changelog/' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$named" = - ]; then
        verdict=ok
        [ "$configured" -eq 0 ] || verdict="it did not configure"
    else
        verdict=ok
        [ "$configured" -ne 0 ] || verdict="it configured"
        [ "$said" = "$named" ] || verdict="${verdict#ok}${verdict:+; }it named '$said', not '$named'"
        verdict=${verdict#; }
    fi
    if [ "$verdict" = ok ]; then
        echo "ok: bumped ${places:-nothing}: ${said:-configured}"
    else
        echo "FAIL: bumped ${places:-nothing}: $verdict"
        echo "$out" | grep -v '^-- ' | head -n 12
        status=1
    fi
done <<EOF2
|-
project|packaging/deb/changelog: changelog packaging/rpm/quelvix.spec: %changelog packaging/rpm/quelvix.spec: Version
project spec-version|packaging/deb/changelog: changelog packaging/rpm/quelvix.spec: %changelog
project spec-version spec-changelog|packaging/deb/changelog: changelog
project spec-version spec-changelog deb-changelog|-
spec-release|packaging/rpm/quelvix.spec: %changelog
EOF2
exit "$status"
