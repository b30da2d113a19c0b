#!/bin/sh
# Checks the MSI that the msi target of the mingw-w64 build tree BUILD_DIR
# made, under Wine in a prefix of its own in WORK_DIR:
# - its File table holds exactly the files of the Windows install tree it was
#   built from (BUILD_DIR/msi/files), with their sizes, and its cabinet their
#   bytes;
# - a package of a lower version, built here from SOURCE_DIR, installs; this
#   one installs silently over it and leaves one copy, at its own version, in
#   C:\Program Files\quelvix, with the folder once on the machine's PATH, and
#   the program runs from there;
# - the lower version is then refused, and changes nothing;
# - uninstalling leaves no file of ours, no Uninstall key and no PATH entry.
# Usage: check-msi.sh SOURCE_DIR BUILD_DIR VERSION WORK_DIR WINE WINESERVER
set -eu
src=$1
build=$2
version=$3
work=$4
wine=$5
wineserver=$6
here=$(cd "$(dirname "$0")" && pwd)
msi=$build/quelvix-$version-x64.msi
tree=$build/msi/files
older=0.0.1

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
[ -f "$msi" ] || fail "no $msi (the msi target builds it)"

# --- The package against the tree it was built from ---------------------------

# Each file's path under the install folder and its size, from the File,
# Component and Directory tables.
msiinfo export "$msi" Directory | tr -d '\r' | tail -n +4 >"$work/Directory"
msiinfo export "$msi" Component | tr -d '\r' | tail -n +4 >"$work/Component"
msiinfo export "$msi" File | tr -d '\r' | tail -n +4 >"$work/File"
awk -F'\t' '
    FILENAME ~ /Directory$/ { parent[$1] = $2; name[$1] = $3; next }
    FILENAME ~ /Component$/ { dir[$1] = $3; next }
    {
        split($3, names, "|"); file = names[length(names)]
        for (d = dir[$2]; d != "INSTALLDIR"; d = parent[d]) {
            if (d == "") { print "outside the install folder: " file; next }
            file = name[d] "/" file
        }
        print file, $4
    }' "$work/Directory" "$work/Component" "$work/File" | sort >"$work/table.list"
(cd "$tree" && find . -type f -printf '%P %s\n' | sort) >"$work/tree.list"
diff "$work/tree.list" "$work/table.list" >"$work/table.diff" ||
    { cat "$work/table.diff"; fail "the File table (>) is not the install tree (<)"; }
for template in quelvix_template.yaml quelvix_template_active.yaml; do
    grep -q "^examples/$template " "$work/tree.list" || fail "the install tree has no examples/$template"
done
ok "the File table lists the install tree's $(wc -l <"$work/tree.list") files: $(cut -d' ' -f1 "$work/tree.list" | tr '\n' ' ')"
msiextract -C "$work/extracted" "$msi" >/dev/null
diff -r "$tree" "$work/extracted/quelvix" || fail "the cabinet's files differ from the install tree"
ok "the cabinet holds the install tree's bytes"

property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }
product=$(property "$msi" ProductCode)
[ "$(property "$msi" ProductVersion)" = "$version" ] || fail "the package's ProductVersion is not $version"

# --- A package of a lower version ---------------------------------------------

cmake -S "$src" -B "$work/older-build" -G Ninja \
    --toolchain "$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DQUELVIX_MSI_VERSION=$older >"$work/older-build.log" 2>&1 &&
    cmake --build "$work/older-build" --target msi >>"$work/older-build.log" 2>&1 ||
    { tail -n 20 "$work/older-build.log"; fail "the $older package did not build"; }
old_msi=$work/older-build/quelvix-$older-x64.msi
old_product=$(property "$old_msi" ProductCode)
[ "$old_product" != "$product" ] || fail "the $older and $version packages share a ProductCode"
[ "$(property "$old_msi" UpgradeCode)" = "$(property "$msi" UpgradeCode)" ] ||
    fail "the $older and $version packages have different UpgradeCodes"

# --- Under Wine, in a prefix of this run's own ---------------------------------

export WINEPREFIX="$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
# The server this run started, and only that one: -k ends the server of the
# prefix that WINEPREFIX names.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init </dev/null >/dev/null 2>&1
programs="$WINEPREFIX/drive_c/Program Files/quelvix"
installer_cache="$WINEPREFIX/drive_c/windows/Installer"

msiexec() { "$wine" msiexec "$@" </dev/null >/dev/null 2>&1; }
query() { "$wine" reg query "$@" </dev/null 2>/dev/null | tr -d '\r'; }
uninstall_keys() {
    for view in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
                'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
        query "$view" /s
    done
}
# "key version" for each Uninstall entry whose DisplayName is quelvix.
quelvix_entries() {
    uninstall_keys | awk '
        /^HKEY/ { key = $0; sub(/.*\\/, "", key); name = ""; ver = ""; next }
        $1 == "DisplayName" { name = $3 }
        $1 == "DisplayVersion" { ver = $3 }
        /^$/ && name == "quelvix" { print key, ver; name = "" }
        END { if (name == "quelvix") print key, ver }'
}
# The machine's PATH, one entry a line, empty entries left out.
machine_path() {
    query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH |
        sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n' | sed '/^$/d'
}

machine_path >"$work/path.before"
ls "$installer_cache" 2>/dev/null | sort >"$work/cache.before"

msiexec /i "$old_msi" /qn || fail "the $older package did not install"
[ "$(quelvix_entries)" = "$old_product $older" ] ||
    fail "after installing $older, the Uninstall entries are: $(quelvix_entries)"
ok "$older installed: Uninstall entry $old_product $older"

msiexec /i "$msi" /qn || fail "$version did not install over $older"
[ "$(quelvix_entries)" = "$product $version" ] ||
    fail "after installing $version over $older, the Uninstall entries are: $(quelvix_entries)"
diff -r "$tree" "$programs" || fail "C:\\Program Files\\quelvix is not the install tree"
[ "$(machine_path | grep -cixF 'C:\Program Files\quelvix\')" -eq 1 ] ||
    fail "the install folder is not once on the PATH: $(machine_path | tr '\n' ';')"
machine_path | grep -vixF 'C:\Program Files\quelvix\' | diff "$work/path.before" - ||
    fail "installing changed the rest of the PATH"
ok "$version replaced $older: one Uninstall entry, $product $version; the files are the install tree's; the folder is on the PATH once"
query "$(printf 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s' "$product")" |
    grep -E 'DisplayName|DisplayVersion|Publisher|HelpLink|URLInfoAbout' | sed 's/^ */    /'

sh "$here/check-wine-program.sh" "$wine" 'C:\Program Files\quelvix\quelvix.exe' "$work/cases" ||
    fail "the installed program failed a case"

set +e
WINEDEBUG=err+msi "$wine" msiexec /i "$old_msi" /qn </dev/null >"$work/downgrade.log" 2>&1
refused=$?
set -e
[ "$refused" -ne 0 ] || fail "$older installed over $version"
grep -q 'action L"LaunchConditions" returned 1603' "$work/downgrade.log" ||
    { cat "$work/downgrade.log"; fail "$older was refused, but not by its launch condition"; }
message=$(msiinfo export "$old_msi" LaunchCondition | tr -d '\r' | awk -F'\t' '$1 == "NOT WIX_DOWNGRADE_DETECTED" { print $2 }')
[ -n "$message" ] || fail "the package carries no message for a downgrade"
[ "$(quelvix_entries)" = "$product $version" ] ||
    fail "after the refused downgrade, the Uninstall entries are: $(quelvix_entries)"
diff -r "$tree" "$programs" || fail "the refused downgrade changed the installed files"
ok "$older over $version refused (exit status $refused, the launch condition: \"$message\"); $version still installed"

msiexec /x "$msi" /qn || fail "$version did not uninstall"
[ -z "$(find "$programs" -type f 2>/dev/null)" ] ||
    fail "files left after uninstalling: $(find "$programs" -type f)"
[ -z "$(uninstall_keys | grep -iF -e "$product" -e "$old_product" -e quelvix)" ] ||
    fail "Uninstall keys left: $(uninstall_keys | grep -iF -e "$product" -e "$old_product" -e quelvix)"
machine_path | diff "$work/path.before" - || fail "uninstalling did not give the PATH back"
ls "$installer_cache" 2>/dev/null | sort | diff "$work/cache.before" - ||
    fail "the package is left in C:\\windows\\Installer"
ok "uninstalled: no file in C:\\Program Files\\quelvix, no Uninstall key, the PATH as before"
