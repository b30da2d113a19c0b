#!/bin/sh
# Copies the source tree SRC as it is now, edits included (the files git
# tracks that are still there, and the new ones it does not ignore), into
# DEST, and when SRC is a git work tree makes DEST one too, holding that copy
# as its one commit, dated as SRC's last commit. So a check that makes a
# source release from DEST packs what a developer has in SRC, and dates it
# as a build in SRC would be dated.
#
# As root, DEST then belongs to nobody: what a check does in it as root is
# what sudo does in a user's own clone, where git sees a checkout that
# another user owns.
# Usage: snapshot.sh SRC DEST
set -eu
src=$(cd "$1" && pwd -P)
dest=$2
rm -rf "$dest"
mkdir -p "$dest"
# Read-only queries on SRC, which may be another user's checkout.
git_src() { git -c safe.directory="$src" -C "$src" "$@"; }

if [ -e "$src/.git" ] && git_src rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$src" && git -c safe.directory="$src" ls-files -z --cached --others --exclude-standard |
        xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        xargs -0 tar cf - --no-recursion) | tar xf - -C "$dest"
    epoch=$(git_src log -1 --format=%ct)
    (
        cd "$dest"
        export GIT_AUTHOR_DATE="@$epoch +0000" GIT_COMMITTER_DATE="@$epoch +0000"
        export GIT_AUTHOR_NAME=snapshot GIT_AUTHOR_EMAIL=snapshot@localhost
        export GIT_COMMITTER_NAME=snapshot GIT_COMMITTER_EMAIL=snapshot@localhost
        git init -q
        git add -A
        git commit -q -m "the tree as it was"
    )
else
    (cd "$src" && tar cf - --exclude=./build --exclude=./.git .) | tar xf - -C "$dest"
fi
if [ "$(id -u)" -eq 0 ] && id -u nobody >/dev/null 2>&1; then
    chown -R nobody: "$dest"
fi
