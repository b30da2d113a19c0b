#!/bin/sh
# Makes the source release twice and fails unless the two are byte-identical,
# then unpacks it where there is no git, builds the release preset from it and
# runs the program tests against that build.
# Usage: check-dist.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"

for n in 1 2; do
    cmake -S "$src" -B "$work/dist$n" -G Ninja -DBUILD_TESTING=OFF >"$work/dist$n.log" 2>&1 &&
        cmake --build "$work/dist$n" --target dist >>"$work/dist$n.log" 2>&1 ||
        { cat "$work/dist$n.log"; echo "FAIL: making the source release failed"; exit 1; }
done
one=$(ls "$work"/dist1/quelvix-*.tar.gz)
two=$(ls "$work"/dist2/quelvix-*.tar.gz)
echo "$(basename "$one"): $(sha256sum <"$one" | cut -d' ' -f1)"
echo "$(basename "$two"): $(sha256sum <"$two" | cut -d' ' -f1)"
cmp -s "$one" "$two" || {
    tar tvzf "$one" >"$work/1.list"
    tar tvzf "$two" >"$work/2.list"
    diff "$work/1.list" "$work/2.list" || true
    echo "FAIL: two source releases of the same tree differ"
    exit 1
}

if tar tzf "$one" | grep -E '(^|/)(build|\.git)/'; then
    echo "FAIL: the source release holds a build tree or git's data"
    exit 1
fi

# Away from any git work tree (the build tree is inside one), and with git
# kept from looking further up.
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/quelvix-dist.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
export GIT_CEILING_DIRECTORIES="$unpacked"
tar xzf "$one" -C "$unpacked"
tree=$(ls -d "$unpacked"/quelvix-*)
cd "$tree"
git rev-parse --git-dir >/dev/null 2>&1 && { echo "FAIL: the unpacked release is inside a git work tree"; exit 1; }
{ cmake --workflow --preset release && cmake --preset dev && cmake --build build/dev --target program_tests; } \
    >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; echo "FAIL: the release does not build"; exit 1; }
build/dev/tests/program_tests --binary build/release/src/quelvix --gtest_brief=1 ||
    { echo "FAIL: the program tests fail on the release's build"; exit 1; }
echo "the source release builds without git and its program passes the program tests"
