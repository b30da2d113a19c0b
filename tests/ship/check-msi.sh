#!/bin/sh
# Checks the MSI that the msi target of the mingw-w64 build tree BUILD_DIR
# made, under Wine in a prefix of its own in WORK_DIR:
# - its File table holds exactly the files of the Windows install tree it was
#   built from (BUILD_DIR/msi/files), with their sizes, and its cabinet their
#   bytes; that tree holds both programs and the templates that
#   templates.sh lists, and its pages link only to pages it holds or to the
#   homepage;
# - its help links and contact are the project's, and its comments name
#   quelvix-probe;
# - a package of a lower version, built here from SOURCE_DIR, installs; this
#   one installs silently over it and leaves one copy, at its own version, in
#   C:\Program Files\quelvix, with the folder once on the machine's PATH, and
#   both programs run from there;
# - the lower version is then refused, and changes nothing;
# - uninstalling leaves no file of ours, no Uninstall key and no PATH entry;
# - installed into C:\My Tools\q (INSTALLDIR=...), the lower version goes
#   there and says so as its InstallLocation; this one, installed over it
#   without INSTALLDIR, and a plain msiexec /x after it, find it there and
#   leave nothing behind, in that folder, in C:\Program Files or on the PATH;
#   the installed snippet, changed as its comment says, runs
#   the program there;
# - from a PATH that ends in ";", the entry is appended after it.
# The PATH is compared as a whole string. Removing an entry, Wine 8's
# msiexec leaves its ";" separator behind; where an entry of ours was
# removed, the comparison allows one ";" for each removal so far, and nothing
# else.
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

fail() {
    printf "FAIL: %s\n" "$*"
    [ ! -s "$work/msiexec.log" ] || { echo "the last msiexec runs:"; tail -n 6 "$work/msiexec.log"; }
    exit 1
}
ok() { printf "ok: %s\n" "$*"; }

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
for f in quelvix.exe quelvix-probe.exe $(sh "$here/templates.sh" | sed 's|^|examples/|'); do
    grep -q "^$f " "$work/tree.list" || fail "the install tree has no $f"
done
python3 "$src/cmake/lint/check-docs.py" --installed "$src" "$tree" ||
    fail "the package's pages link to what it does not hold"
ok "the File table lists the install tree's $(wc -l <"$work/tree.list") files: $(cut -d' ' -f1 "$work/tree.list" | tr '\n' ' ')"
msiextract -C "$work/extracted" "$msi" >/dev/null
diff -r "$tree" "$work/extracted/quelvix" || fail "the cabinet's files differ from the install tree"
ok "the cabinet holds the install tree's bytes"

property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }
product=$(property "$msi" ProductCode)
[ "$(property "$msi" ProductVersion)" = "$version" ] || fail "the package's ProductVersion is not $version"
for pair in ARPHELPLINK=https://quelvix.example/ ARPURLINFOABOUT=https://quelvix.example/ \
            "ARPCONTACT=quelvix maintainers <maintainers@quelvix.example>"; do
    [ "$(property "$msi" "${pair%%=*}")" = "${pair#*=}" ] ||
        fail "the package's ${pair%%=*} is '$(property "$msi" "${pair%%=*}")', not '${pair#*=}'"
done
ok "help links $(property "$msi" ARPHELPLINK), contact $(property "$msi" ARPCONTACT)"
# Its comments, in the summary and in Programs and Features, name both programs.
comments=$(msiinfo suminfo "$msi" | sed -n 's/^Comments: *//p')
for text in "$comments" "$(property "$msi" ARPCOMMENTS)"; do
    case $text in
        *quelvix-probe*) ;;
        *) fail "the package's comments do not name quelvix-probe: '$text'" ;;
    esac
done
ok "its comments name quelvix-probe: $comments"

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
# The server this run started, and only that one, stopped by its prefix and
# waited for; a process of the prefix left running fails the check.
trap 'status=$?; sh "$here/../../testbed/wine-stop.sh" "$WINEPREFIX" "$wineserver" >"$work/wine-stop.log" ||
    { cat "$work/wine-stop.log"; status=1; }; exit $status' EXIT
"$wine" wineboot --init </dev/null >/dev/null 2>&1
programs="$WINEPREFIX/drive_c/Program Files/quelvix"
installer_cache="$WINEPREFIX/drive_c/windows/Installer"

# Each msiexec's words and, when it fails, its exit status go to
# $work/msiexec.log, which a failure prints the end of. 1618 says that
# another installation still holds Windows Installer (the one before it, on a
# busy machine, finishing after msiexec returned): that one is waited for, at
# most 20 s, and the same msiexec run again; any other status is the answer.
# Wine's exit status is the Windows one's low byte: 1618 arrives as 82, as
# the launch condition's 1603 arrives as 67.
msiexec() {
    local status tries=0
    while :; do
        status=0
        printf 'msiexec %s\n' "$*" >>"$work/msiexec.log"
        "$wine" msiexec "$@" </dev/null >>"$work/msiexec.log" 2>&1 || status=$?
        [ "$status" -eq 0 ] && return 0
        printf 'exit status %s\n' "$status" >>"$work/msiexec.log"
        tries=$((tries + 1))
        [ "$status" -eq 82 ] && [ "$tries" -lt 10 ] || return "$status"
        sleep 2
    done
}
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
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
# The machine's PATH, as the registry holds it.
machine_path() { query "$environment" /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
# How many entries of ours were removed so far: Wine leaves a ";" for each.
removed=0
# path_is WHAT BASE SUFFIX: the PATH is BASE, then at most $removed ";" that
# removals left, then SUFFIX (empty, or ";" and our folder).
path_is() {
    actual=$(machine_path)
    rest=${actual#"$2"}
    [ "$rest" != "$actual" ] || [ -z "$2" ] || fail "$1: the PATH no longer starts as before: '$actual'"
    left=${rest%"$3"}
    [ "$left" != "$rest" ] || [ -z "$3" ] || fail "$1: the PATH does not end in '$3': '$actual'"
    case $left in
        *[!\;]*) fail "$1: the PATH is '$actual', want '$2' then only ';' then '$3'" ;;
    esac
    [ "${#left}" -le "$removed" ] ||
        fail "$1: the PATH holds ${#left} stray ';', more than the $removed removals so far leave: '$actual'"
    strays=${#left}
}
default_entry=';C:\Program Files\quelvix\'
path0=$(machine_path)
ls "$installer_cache" 2>/dev/null | sort >"$work/cache.before"

msiexec /i "$old_msi" /qn || fail "the $older package did not install"
[ "$(quelvix_entries)" = "$old_product $older" ] ||
    fail "after installing $older, the Uninstall entries are: $(quelvix_entries)"
path_is "after installing $older" "$path0" "$default_entry"
ok "$older installed: Uninstall entry $old_product $older; the PATH is exactly the one before and '$default_entry'"

msiexec /i "$msi" /qn || fail "$version did not install over $older"
[ "$(quelvix_entries)" = "$product $version" ] ||
    fail "after installing $version over $older, the Uninstall entries are: $(quelvix_entries)"
diff -r "$tree" "$programs" || fail "C:\\Program Files\\quelvix is not the install tree"
removed=1
path_is "after the upgrade" "$path0" "$default_entry"
ok "$version replaced $older: one Uninstall entry, $product $version; the files are the install tree's;" \
   "the PATH is the one before and '$default_entry' ($strays stray ';' from removing $older's entry)"
query "$(printf 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s' "$product")" |
    grep -E 'DisplayName|DisplayVersion|Publisher|HelpLink|URLInfoAbout' | sed 's/^ */    /'

# Both programs, in the folder on the PATH.
sh "$here/check-programs-run.sh" "$work/cases" --launcher "$wine" \
    'C:\Program Files\quelvix\quelvix.exe' 'C:\Program Files\quelvix\quelvix-probe.exe' ||
    fail "an installed program failed a case"
ok "C:\Program Files\quelvix\quelvix.exe and quelvix-probe.exe, in the folder on the PATH, run"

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
removed=2
path_is "after uninstalling" "$path0" ""
ls "$installer_cache" 2>/dev/null | sort | diff "$work/cache.before" - ||
    fail "the package is left in C:\\windows\\Installer"
ok "uninstalled: no file in C:\\Program Files\\quelvix, no Uninstall key, the PATH as before ($strays stray ';')"

# --- Into a folder of the admin's choice ------------------------------------------

custom='C:\My Tools\q'
custom_unix="$WINEPREFIX/drive_c/My Tools/q"
path1=$(machine_path)
removed=0
custom_entry=";$custom\\"
install_location() {
    query "$(printf 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s' "$1")" /v InstallLocation |
        sed -n 's/^ *InstallLocation *REG_SZ *//p'
}
# in_custom_only WHAT TREE: the install tree TREE is in the chosen folder,
# and nothing of ours in C:\Program Files.
in_custom_only() {
    diff -r "$2" "$custom_unix" || fail "$1: $custom is not the install tree"
    [ -z "$(find "$programs" -type f 2>/dev/null)" ] ||
        fail "$1: files in C:\\Program Files\\quelvix: $(find "$programs" -type f)"
}

msiexec /i "$old_msi" "INSTALLDIR=$custom" /qn || fail "the $older package did not install into $custom"
in_custom_only "$older with INSTALLDIR" "$work/older-build/msi/files"
[ "$(install_location "$old_product")" = "$custom\\" ] ||
    fail "$older's InstallLocation is '$(install_location "$old_product")', not '$custom\\'"
path_is "after installing $older into $custom" "$path1" "$custom_entry"
ok "$older with INSTALLDIR=\"$custom\": the files there, none in C:\\Program Files;" \
   "InstallLocation $(install_location "$old_product"); the PATH gained exactly '$custom_entry'"

msiexec /i "$msi" /qn || fail "$version did not install over $older in $custom"
[ "$(quelvix_entries)" = "$product $version" ] ||
    fail "after installing $version over $older in $custom, the Uninstall entries are: $(quelvix_entries)"
in_custom_only "$version over it, without INSTALLDIR" "$tree"
[ "$(install_location "$product")" = "$custom\\" ] ||
    fail "$version's InstallLocation is '$(install_location "$product")', not '$custom\\'"
removed=1
path_is "after the upgrade in $custom" "$path1" "$custom_entry"
ok "$version over it, without INSTALLDIR: one Uninstall entry, the files in $custom, none in C:\\Program Files;" \
   "InstallLocation $(install_location "$product"); the PATH ends in '$custom_entry' alone ($strays stray ';')"

# The snippet names the default folder; its comment says to put the folder
# it is in in its place, which InstallLocation names.
snippet="$custom_unix/examples/quelvix.conf"
grep -qxF 'UserParameter=quelvix.probe[*],"C:\Program Files\quelvix\quelvix-probe.exe" "$1" "$2" "$3"' "$snippet" ||
    fail "the installed snippet does not run quelvix-probe.exe: $(grep '^UserParameter=' "$snippet")"
line=$(grep '^UserParameter=tcp\.connect\.ms' "$snippet")
[ "$line" = 'UserParameter=tcp.connect.ms[*],"C:\Program Files\quelvix\quelvix.exe" "$1" "$2"' ] ||
    fail "the installed snippet's line is: $line"
grep -qF 'replace C:\Program Files\quelvix\ below with that' "$snippet" ||
    fail "the installed snippet does not say what to change for another folder"
location=$(install_location "$product")
changed=$(printf '%s\n' "$line" | awk -v from='C:\\Program Files\\quelvix\\' -v to="$location" '{
    i = index($0, from); print substr($0, 1, i - 1) to substr($0, i + length(from)) }')
exe=$(printf '%s\n' "$changed" | sed -n 's/^UserParameter=tcp\.connect\.ms\[\*\],"\([^"]*\)" "\$1" "\$2"$/\1/p')
[ -n "$exe" ] || fail "the changed snippet's line does not name a program: $changed"
ok "the snippet, changed as it says: $changed"
sh "$here/check-programs-run.sh" "$work/custom-cases" --launcher "$wine" "$exe" ||
    fail "the program the changed snippet names failed a case"

msiexec /x "$msi" /qn || fail "$version did not uninstall from $custom"
[ -z "$(find "$custom_unix" -type f 2>/dev/null)" ] ||
    fail "files left in $custom after a plain msiexec /x: $(find "$custom_unix" -type f)"
[ -z "$(uninstall_keys | grep -iF -e "$product" -e "$old_product" -e quelvix)" ] ||
    fail "Uninstall keys left: $(uninstall_keys | grep -iF -e "$product" -e "$old_product" -e quelvix)"
! "$wine" reg query 'HKLM\Software\quelvix' </dev/null >/dev/null 2>&1 ||
    fail "HKLM\\Software\\quelvix is left: $(query 'HKLM\Software\quelvix')"
removed=2
path_is "after uninstalling from $custom" "$path1" ""
ok "a plain msiexec /x: no file in $custom, no Uninstall key, no HKLM\\Software\\quelvix, the PATH as before ($strays stray ';')"

# --- From a PATH that ends in ";" ---------------------------------------------------

# Appending "[~];[INSTALLDIR]" puts a ";" before the folder, whatever the
# PATH ends in (the documented meaning of [~], Wine does the same).
"$wine" reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$path0;" /f </dev/null >/dev/null 2>&1 ||
    fail "could not set the PATH"
removed=0
msiexec /i "$msi" /qn || fail "$version did not install"
path_is "from a PATH ending in ';'" "$path0;" "$default_entry"
msiexec /x "$msi" /qn || fail "$version did not uninstall"
removed=1
path_is "after uninstalling, from a PATH ending in ';'" "$path0;" ""
ok "from a PATH ending in ';': installed, '$path0;$default_entry'; uninstalled, '$path0;' and $strays stray ';'"
