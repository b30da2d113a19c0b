#!/bin/sh
# Builds the Windows zip from the mingw-w64 build tree, unpacks it, fails
# unless it holds both programs, the snippet with the Windows path, the
# templates that templates.sh lists and pages whose links
# lead to a page it holds or to the homepage, and runs both programs from it
# under Wine. Usage: check-zip.sh BUILD_DIR WORK_DIR WINE
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$2
wine=$3
rm -rf "$work"
mkdir -p "$work/unpacked"
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$work" >/dev/null
zip=$(ls "$work"/*.zip)
echo "built $(basename "$zip"): $(stat -c %s "$zip") bytes"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
exe=$(find "$work/unpacked" -name quelvix.exe)
[ -n "$exe" ] || { echo "no quelvix.exe in the zip"; exit 1; }
[ -n "$(find "$work/unpacked" -name README.md)" ] || { echo "no README.md in the zip"; exit 1; }
snippet=$(find "$work/unpacked" -path '*/examples/quelvix.conf')
[ -n "$snippet" ] || { echo "no examples/quelvix.conf in the zip"; exit 1; }
grep -qxF 'UserParameter=tcp.connect.ms[*],"C:\Program Files\quelvix\quelvix.exe" "$1" "$2"' "$snippet" ||
    { echo "the zip's agent snippet does not name the Windows path"; exit 1; }
grep -qxF 'UserParameter=quelvix.probe[*],"C:\Program Files\quelvix\quelvix-probe.exe" "$1" "$2" "$3"' "$snippet" ||
    { echo "the zip's agent snippet does not run quelvix-probe.exe at the Windows path"; exit 1; }
for template in $(sh "$here/templates.sh"); do
    [ -n "$(find "$work/unpacked" -path "*/examples/$template")" ] ||
        { echo "no examples/$template in the zip"; exit 1; }
done
python3 "$here/../../cmake/lint/check-docs.py" --installed "$here/../.." "$(dirname "$exe")" ||
    { echo "the zip's pages link to what it does not hold"; exit 1; }
probe=$(dirname "$exe")/quelvix-probe.exe
[ -f "$probe" ] || { echo "no quelvix-probe.exe beside quelvix.exe in the zip"; exit 1; }
sh "$here/check-programs-run.sh" "$work/runs" --launcher "$wine" "$exe" "$probe" ||
    { echo "an unpacked program failed a case"; exit 1; }
echo "the unpacked programs run"
