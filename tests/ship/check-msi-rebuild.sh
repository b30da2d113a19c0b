#!/bin/sh
# Builds the MSI of one version twice, from copies of SOURCE_DIR that differ
# in one file (the README), as a rebuild from a later commit at the same
# version does, and fails unless:
# - the two packages have the same ProductCode and version but different
#   package codes (the summary information's revision number, by which
#   Windows Installer tells packages apart), and the same tree built again
#   gives the same package code;
# - under Wine, in a prefix of this run's own, the second installed over the
#   first as a repair (REINSTALL=ALL REINSTALLMODE=vomus, as docs/windows.md
#   says) leaves the second's files in place, its README among them, and an
#   uninstall then leaves no file of ours;
# - the second, from a README not committed, warns so, as the zip from that
#   tree does, and the first does not;
# It also says what a plain msiexec /i of the second over the first did:
# Windows Installer refuses it (1638), Wine's answers 0 and copies
# nothing; neither is checked.
# Usage: check-msi-rebuild.sh SOURCE_DIR VERSION WORK_DIR WINE WINESERVER
set -eu
src=$1
version=$2
work=$3
wine=$4
wineserver=$5
here=$(cd "$(dirname "$0")" && pwd)

fail() { printf "FAIL: %s\n" "$*"; exit 1; }
ok() { printf "ok: %s\n" "$*"; }

rm -rf "$work"
mkdir -p "$work"

# --- Two packages of one version ----------------------------------------------

changed_line="This line is only in the second build's README."
for name in first second; do
    sh "$here/snapshot.sh" "$src" "$work/$name-source"
    if [ "$name" = second ]; then
        printf '\n%s\n' "$changed_line" >>"$work/$name-source/README.md"
    fi
    cmake -S "$work/$name-source" -B "$work/$name-build" -G Ninja \
        --toolchain "$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF >"$work/$name-build.log" 2>&1 &&
        cmake --build "$work/$name-build" --target msi >>"$work/$name-build.log" 2>&1 ||
        { tail -n 20 "$work/$name-build.log"; fail "the $name package did not build"; }
done
first=$work/first-build/quelvix-$version-x64.msi
second=$work/second-build/quelvix-$version-x64.msi

# The second tree's README is not committed: the MSI, and the zip from the
# same tree, carry it under the release's name, and say so.
(cd "$work/second-build" && cpack -G ZIP) >"$work/second-zip.log" 2>&1 ||
    { tail -n 20 "$work/second-zip.log"; fail "the zip of the second tree did not build"; }
for log in "$work/second-build.log" "$work/second-zip.log"; do
    sed -n '/is built from the work tree as it is/,$p' "$log" | grep -qF '   M README.md' ||
        { cat "$log"; fail "no warning in $(basename "$log") names README.md, changed and not committed"; }
done
if grep -F 'not committed' "$work/first-build.log"; then
    fail "the MSI of a clean work tree warns of changes"
fi
ok "from a tree whose README is changed, not committed, the MSI and the zip warn: $(grep -h -o 'The [A-Za-z]* is built from the work tree' "$work/second-build.log" "$work/second-zip.log" | tr '\n' ';')" \
   "from a clean tree, no warning"

property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }
package_code() { msiinfo suminfo "$1" | sed -n 's/^Revision number (UUID): *//p'; }
code_first=$(package_code "$first")
code_second=$(package_code "$second")
[ -n "$code_first" ] && [ -n "$code_second" ] || fail "no package code in the summary information"
[ "$(property "$first" ProductCode)" = "$(property "$second" ProductCode)" ] ||
    fail "the two packages of $version have different ProductCodes"
[ "$(property "$second" ProductVersion)" = "$version" ] || fail "the second package is not at $version"
[ "$code_first" != "$code_second" ] ||
    fail "two packages of $version whose README differs share the package code $code_first"
cmake --build "$work/first-build" --target msi >>"$work/first-build.log" 2>&1 ||
    { tail -n 20 "$work/first-build.log"; fail "the first package did not build again"; }
[ "$(package_code "$first")" = "$code_first" ] ||
    fail "built again from the same tree, the package code is $(package_code "$first"), not $code_first"
ok "ProductCode $(property "$first" ProductCode) for both; package codes $code_first and $code_second" \
   "(a README differs); the first tree built again keeps $code_first"

# --- Under Wine, in a prefix of this run's own ---------------------------------

export WINEPREFIX="$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
# The server this run started, and only that one: -k ends the server of the
# prefix that WINEPREFIX names.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init </dev/null >/dev/null 2>&1
programs="$WINEPREFIX/drive_c/Program Files/quelvix"
msiexec() { "$wine" msiexec "$@" </dev/null >/dev/null 2>&1; }

msiexec /i "$first" /qn || fail "the first package did not install"
diff -r "$work/first-build/msi/files" "$programs" >/dev/null || fail "the first package's files are not installed"

set +e
msiexec /i "$second" /qn
plain=$?
set -e
if grep -qF "$changed_line" "$programs/README.md"; then
    what="copied the new README"
else
    what="left the first README"
fi
echo "a plain msiexec /i of the second over the first: exit status $plain, and it $what" \
     "(Windows Installer answers 1638 without REINSTALL)"

msiexec /i "$second" REINSTALL=ALL REINSTALLMODE=vomus /qn ||
    fail "the repair install of the second package over the first failed"
grep -qF "$changed_line" "$programs/README.md" ||
    fail "after the repair install of the second package, the README is still the first's"
diff -r "$work/second-build/msi/files" "$programs" || fail "after the repair install, the files are not the second package's"
ok "msiexec /i second REINSTALL=ALL REINSTALLMODE=vomus: the second package's files, its README among them"

msiexec /x "$second" /qn || fail "the second package did not uninstall"
[ -z "$(find "$programs" -type f 2>/dev/null)" ] ||
    fail "files left after uninstalling: $(find "$programs" -type f)"
ok "uninstalled: no file left in C:\\Program Files\\quelvix"
