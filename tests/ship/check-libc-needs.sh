#!/bin/sh
# Unpacks the .deb that build-deb.sh built into DEB_DIR and reads what the
# installed programs need of the system: fails unless the C library is the
# only library each loads (check-needed.sh), on any GLIBC_ version above
# 2.34, and unless the package's libc6 dependency is exactly as high as the
# highest one the programs need, so that dpkg refuses the package where the
# loader would refuse a program, and nowhere else.
# Usage: check-libc-needs.sh DEB_DIR WORK_DIR
set -eu
debs=$1
work=$2
floor=2.34
rm -rf "$work"
mkdir -p "$work/root"
deb=$(ls "$debs"/*.deb)
dpkg -x "$deb" "$work/root"
status=0
: >"$work/needs"
for binary in "$work/root/usr/bin/quelvix" "$work/root/usr/bin/quelvix-probe"; do
    sh "$(dirname "$0")/check-needed.sh" "$binary" || status=1
    # readelf reads any target's ELF file, so this serves the arm64 package too.
    readelf -W -V "$binary" | sed -n 's/.*Name: \([A-Z_]*_[0-9][0-9.]*\).*/\1/p' | sort -u >"$work/one"
    [ -s "$work/one" ] || { echo "FAIL: no version needs read from $binary"; exit 1; }
    cat "$work/one" >>"$work/needs"
done
sort -u -o "$work/needs" "$work/needs"
for family in $(sed 's/_[0-9.]*$//' "$work/needs" | sort -u); do
    echo "$(basename "$deb"): highest $family version needed:" \
        "$(sed -n "s/^${family}_//p" "$work/needs" | sort -V | tail -n 1)"
done
glibc=$(sed -n 's/^GLIBC_//p' "$work/needs" | sort -V | tail -n 1)
[ -n "$glibc" ] || { echo "FAIL: the program needs no GLIBC_ version at all"; exit 1; }

for version in $(sed -n 's/^GLIBC_//p' "$work/needs"); do
    if dpkg --compare-versions "$version" gt "$floor"; then
        echo "FAIL: needs GLIBC_$version, above the $floor floor:"
        readelf -W --dyn-syms "$work/root/usr/bin/quelvix" "$work/root/usr/bin/quelvix-probe" |
            grep -e "^File" -e "@GLIBC_$version" || true
        status=1
    fi
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
libc6=$(echo "$depends" | tr ',' '\n' | sed -n 's/^ *libc6 *(>= *\([^)]*\)).*/\1/p')
if [ -z "$libc6" ]; then
    echo "FAIL: no versioned libc6 dependency"
    status=1
elif [ "$libc6" != "$glibc" ]; then
    echo "FAIL: the package asks for libc6 (>= $libc6) but the program needs GLIBC_$glibc"
    status=1
fi
[ "$status" -ne 0 ] || echo "needs glibc $glibc, no more than $floor, and the package says so"
exit "$status"
