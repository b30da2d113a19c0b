#!/bin/sh
# Where a build's date (SOURCE_DATE_EPOCH for every package) comes from, one
# configure of a copy of SOURCE_DIR for each case:
# - root on a git checkout that nobody owns (what sudo in a user's clone is),
#   by its path and through a symlink: the last commit's time, no warning;
# - a work tree that git cannot read: the configure stops, with git's reason;
# - no git, with a source release's .source-date-epoch: that time;
# - no git and no .source-date-epoch: a warning that names the date taken;
# - SOURCE_DATE_EPOCH set: that, whatever else there is.
# Usage: check-dates.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work/git" "$work/plain" "$work/broken" "$work/stamped"' EXIT

sh "$here/snapshot.sh" "$src" "$work/git"
commit_time=$(git -c safe.directory="$work/git" -C "$work/git" log -1 --format=%ct)
mkdir "$work/plain"
(cd "$work/git" && tar cf - --exclude=./.git .) | tar xf - -C "$work/plain"
cp -a "$work/plain" "$work/broken"
echo "gitdir: $work/no-such-repository" >"$work/broken/.git"
cp -a "$work/plain" "$work/stamped"
echo 1700000000 >"$work/stamped/.source-date-epoch"
ln -s git "$work/link"

status=0
n=0
# case | tree | SOURCE_DATE_EPOCH or - | the epoch wanted, or "fails" | what the output must say, or -
while IFS='|' read -r name tree env want says; do
    n=$((n + 1))
    build=$work/build$n
    set +e
    if [ "$env" = - ]; then
        out=$(env -u SOURCE_DATE_EPOCH cmake -S "$work/$tree" -B "$build" -G Ninja -DBUILD_TESTING=OFF 2>&1)
    else
        out=$(SOURCE_DATE_EPOCH=$env cmake -S "$work/$tree" -B "$build" -G Ninja -DBUILD_TESTING=OFF 2>&1)
    fi
    configured=$?
    set -e
    echo "$out" >"$build.log"
    got=fails
    if [ "$configured" -eq 0 ]; then
        got=$(sed -n 's/.*set(ENV{SOURCE_DATE_EPOCH} \([0-9]*\)).*/\1/p' "$build/CPackProjectConfig.cmake")
    fi
    warned=no
    echo "$out" | grep -q 'CMake Warning' && warned=yes
    problem=
    [ "$got" = "$want" ] || problem="the date is $got, not $want"
    if [ "$says" = - ]; then
        [ "$warned" = no ] || problem="${problem:+$problem; }it warned"
    else
        echo "$out" | tr '\n' ' ' | grep -q -- "$says" || problem="${problem:+$problem; }it does not say \"$says\""
    fi
    if [ -n "$problem" ]; then
        echo "FAIL: $name: $problem"
        echo "$out" | grep -v '^-- ' | head -n 20
        status=1
    else
        if [ "$says" = - ]; then
            echo "ok: $name: $got, no warning"
        else
            echo "ok: $name: $got, says \"$says\""
        fi
    fi
done <<EOF2
root on nobody's checkout|git|-|$commit_time|-
the same through a symlink|link|-|$commit_time|-
a work tree git cannot read|broken|-|fails|git cannot read the work tree
no git, a .source-date-epoch|stamped|-|1700000000|-
no git, no .source-date-epoch|plain|-|1766016000|dated 2025-12-18
SOURCE_DATE_EPOCH set|git|1234567890|1234567890|-
EOF2
exit "$status"
