#!/bin/sh
# The source release (the dist target), made from a snapshot of SOURCE_DIR as
# it is now (snapshot.sh: as root, a checkout that nobody owns):
# - made twice, under umask 022 and 077, it must be byte-identical, with no
#   build tree or git data, every member dated by the last commit and with
#   the standard permissions;
# - made from a work tree with changes not committed (an edit, a staged new
#   file, a file taken out of git with git rm --cached, a tracked file
#   deleted, a new file not added, in a new folder) it must still be the
#   last commit as committed, and a warning must name each change it leaves
#   out, but no file that git ignores; and a .deb built from that tree as it
#   is must warn, naming the changes it carries, where the clean tree's does
#   not;
# - unpacked where there is no git, it must build the release preset, whose
#   program must pass the program tests, and a plain configure with
#   GoogleTest out of reach must build both programs.
# Usage: check-dist.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/quelvix-dist.XXXXXX")
trap 'rm -rf "$unpacked" "$work/tree" "$work/dirty"' EXIT

fail() { echo "FAIL: $*"; exit 1; }
# git on a tree of this check's own, which may belong to nobody.
git_in() { dir=$1; shift; git -c safe.directory="$dir" -C "$dir" "$@"; }
# make_dist TREE BUILD: configures TREE into BUILD and makes the release there.
make_dist() {
    cmake -S "$1" -B "$2" -G Ninja -DBUILD_TESTING=OFF >"$2.log" 2>&1 &&
        cmake --build "$2" --target dist >>"$2.log" 2>&1 ||
        { cat "$2.log"; fail "making the source release from $1 failed"; }
}

sh "$here/snapshot.sh" "$src" "$work/tree"
epoch=$(git_in "$work/tree" log -1 --format=%ct)
(umask 022 && make_dist "$work/tree" "$work/dist1")
(umask 077 && make_dist "$work/tree" "$work/dist2")
one=$(ls "$work"/dist1/quelvix-*.tar.gz)
two=$(ls "$work"/dist2/quelvix-*.tar.gz)
echo "$(basename "$one"), umask 022: $(sha256sum <"$one" | cut -d' ' -f1)"
echo "$(basename "$two"), umask 077: $(sha256sum <"$two" | cut -d' ' -f1)"
tar tvzf "$one" >"$work/1.list"
cmp -s "$one" "$two" || {
    tar tvzf "$two" >"$work/2.list"
    diff "$work/1.list" "$work/2.list" | head -n 20 || true
    fail "the source releases made under umask 022 and 077 differ"
}
if tar tzf "$one" | grep -E '(^|/)(build|\.git)/'; then
    fail "the source release holds a build tree or git's data"
fi
date=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
awk -v date="$date" '
    $1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/ || $2 != "0/0" || $4 " " $5 != date { print; bad = 1 }
    END { exit bad }' "$work/1.list" || fail "the members above are not root's, dated $date UTC, with standard permissions"
[ "$(tar xzOf "$one" --wildcards '*/.source-date-epoch')" = "$epoch" ] ||
    fail "its .source-date-epoch is not the last commit's time, $epoch"
echo "the same under both umasks: $(wc -l <"$work/1.list") members, root's, dated $date UTC (the last commit), rwxr-xr-x or rw-r--r--"

# --- From a work tree with changes not committed ------------------------------

sh "$here/snapshot.sh" "$src" "$work/dirty"
dirty=$work/dirty
git_in "$dirty" archive --format=tar HEAD | tar tf - | sed 's|/$||' | sort >"$work/committed.list"
git_in "$dirty" show HEAD:src/main.cpp >"$work/main.cpp.committed"
echo "// an edit that is not committed" >>"$dirty/src/main.cpp"
echo "a new file, staged" >"$dirty/staged-file.txt"
git_in "$dirty" add staged-file.txt
git_in "$dirty" rm -q --cached docs/benchmarks.md
rm "$dirty/bench/run.sh"
mkdir "$dirty/src/new"
echo "// a new source file, not added" >"$dirty/src/new/untracked.cpp"
mkdir -p "$dirty/build"
echo "ignored" >"$dirty/build/ignored-file.txt"
set +e
cmake -S "$dirty" -B "$work/dist-dirty" -G Ninja -DBUILD_TESTING=OFF >"$work/dist-dirty.log" 2>&1 &&
    cmake --build "$work/dist-dirty" --target dist >>"$work/dist-dirty.log" 2>&1
made=$?
set -e
[ "$made" -eq 0 ] || { tail -n 20 "$work/dist-dirty.log"; fail "the dist target failed on a work tree with changes"; }
for change in " M src/main.cpp" "A  staged-file.txt" "D  docs/benchmarks.md" " D bench/run.sh" \
              "?? docs/benchmarks.md" "?? src/new/untracked.cpp"; do
    sed -n '/not committed/,$p' "$work/dist-dirty.log" | grep -qF "  $change" ||
        { cat "$work/dist-dirty.log"; fail "no warning names the change \"$change\""; }
done
if grep -F 'ignored-file.txt' "$work/dist-dirty.log"; then
    fail "the warning names a file that git ignores"
fi
release=$(ls "$work"/dist-dirty/quelvix-*.tar.gz)
top=$(basename "$release" .tar.gz)
tar tzf "$release" | sed "s|^$top/||; s|/$||" | grep -vx -e "$top" -e '' -e .source-date-epoch | sort |
    diff "$work/committed.list" - || fail "the release from a changed work tree is not the commit's list of files (<)"
tar xzOf "$release" "$top/src/main.cpp" | cmp -s - "$work/main.cpp.committed" ||
    fail "the release holds the edited src/main.cpp, not the committed one"
echo "from a work tree with five kinds of change: the commit's $(wc -l <"$work/committed.list") files as committed, and a warning naming each change:"
sed -n '/not committed/,/^-- wrote/p' "$work/dist-dirty.log" | sed -n 's/^   */    /p'

# --- A .deb from a work tree with changes not committed ---------------------------

# Built from the tree as it is, it carries the changes under the release's
# name: cpack warns, naming each, as the dist target does; and from the
# clean snapshot, it says nothing of the kind.
for tree in "$work/tree" "$dirty"; do
    deb_build=$work/deb-$(basename "$tree")
    { cmake -S "$tree" -B "$deb_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
        cmake --build "$deb_build" && (cd "$deb_build" && cpack -G DEB); } >"$deb_build.log" 2>&1 ||
        { tail -n 20 "$deb_build.log"; fail "the .deb did not build from $tree"; }
done
if grep -F 'not committed' "$work/deb-tree.log"; then
    fail "the .deb of a clean work tree warns of changes"
fi
for change in " M src/main.cpp" "A  staged-file.txt" " D bench/run.sh" "?? src/new/untracked.cpp"; do
    sed -n '/The .deb is built from the work tree/,$p' "$work/deb-dirty.log" | grep -qF "  $change" ||
        { cat "$work/deb-dirty.log"; fail "building the .deb, no warning names the change \"$change\""; }
done
echo "the .deb of that work tree: a warning naming each change; of the clean one, none:"
sed -n '/The .deb is built/,/^CPack: /p' "$work/deb-dirty.log" | sed -n 's/^   */    /p'

# --- Built where there is no git -------------------------------------------------

# Away from any git work tree (the build tree is inside one), and with git
# kept from looking further up.
export GIT_CEILING_DIRECTORIES="$unpacked"
tar xzf "$one" -C "$unpacked"
tree=$(ls -d "$unpacked"/quelvix-*)
cd "$tree"
git rev-parse --git-dir >/dev/null 2>&1 && fail "the unpacked release is inside a git work tree"
{ cmake --workflow --preset release && cmake --preset dev && cmake --build build/dev --target program_tests; } \
    >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; fail "the release does not build"; }
build/dev/tests/program/program_tests --binary build/release/src/quelvix --gtest_brief=1 ||
    fail "the program tests fail on the release's build"
echo "the source release builds without git and its program passes the program tests"
# A packager's first command: a plain configure, which must not need
# GoogleTest (find_package of it made to fail, as where it is not installed).
{ cmake -S . -B build/plain -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON &&
    cmake --build build/plain; } >"$work/plain.log" 2>&1 ||
    { tail -n 20 "$work/plain.log"; fail "a plain configure and build, without GoogleTest, failed"; }
[ -x build/plain/src/quelvix ] && [ -x build/plain/src/quelvix-probe ] ||
    fail "the plain build made no quelvix and quelvix-probe"
echo "cmake -S . -B build/plain, GoogleTest out of reach: builds quelvix and quelvix-probe"
