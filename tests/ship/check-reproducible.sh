#!/bin/sh
# Builds packages twice, from copies of the source in two directories whose
# paths differ in length, one after the other, and fails unless each pair is
# byte-identical. The second copy is built under umask 077 (the first under
# 022), and, run as root, as another user (nobody), so that a package that
# records who built it, or the builder's umask, differs. Where a pair
# differs it says which member differs, with diffoscope when that is
# installed. Each PRESET:ARTEFACT names a workflow preset and a file it builds
# (a glob under the copy); by default the .deb, the Windows zip, the MSI,
# quelvix.exe and quelvix-probe.exe.
# Usage: check-reproducible.sh SOURCE_DIR WORK_DIR [PRESET:ARTEFACT...]
set -eu
src=$1
work=$2
shift 2
[ $# -gt 0 ] || set -- deb:build/release/quelvix_*_amd64.deb \
    zip-windows:build/release-windows/quelvix-*-win64.zip msi-windows:build/release-windows/quelvix-*-x64.msi \
    zip-windows:build/release-windows/src/quelvix.exe zip-windows:build/release-windows/src/quelvix-probe.exe
presets=$(for pair in "$@"; do echo "${pair%%:*}"; done | awk '!seen[$0]++')
rm -rf "$work"
mkdir -p "$work"

# Read-only queries on SOURCE_DIR, which may be another user's checkout.
src=$(cd "$src" && pwd -P)
git_src() { git -c safe.directory="$src" -C "$src" "$@"; }
# Both builds get the time a build in SOURCE_DIR itself would take.
if epoch=$(git_src log -1 --format=%ct 2>/dev/null); then
    export SOURCE_DATE_EPOCH="$epoch"
fi

one=$work/a
two=$work/a-directory-with-a-much-longer-name/and-one-more-level
# The second builder: nobody when we are root, with a home and caches of its
# own in a tree that it owns; else ourselves.
other=
if [ "$(id -u)" -eq 0 ] && id -u nobody >/dev/null 2>&1; then
    other=nobody
fi
for dir in "$one" "$two"; do
    mkdir -p "$dir"
    if git_src rev-parse --git-dir >/dev/null 2>&1; then
        (cd "$src" && git_src ls-files -z --cached --others --exclude-standard | xargs -0 tar cf - --no-recursion) | tar xf - -C "$dir"
    else
        (cd "$src" && tar cf - --exclude=./build --exclude=./.git .) | tar xf - -C "$dir"
    fi
    # The second build also runs in a time zone far from UTC, and under
    # umask 077.
    as= mask=022
    if [ "$dir" = "$two" ]; then
        mask=077
        as="env TZ=XYZ-13:45"
        if [ -n "$other" ]; then
            mkdir -p "$dir.home"
            chown -R "$other:" "$work/a-directory-with-a-much-longer-name"
            as="runuser -u $other -- $as HOME=$dir.home XDG_CACHE_HOME=$dir.home/.cache"
        fi
    fi
    echo "building in $dir as $(${as:-} id -un)${as:+, TZ=XYZ-13:45}, umask $mask"
    for preset in $presets; do
        (cd "$dir" && umask $mask && ${as:-} cmake --workflow --preset "$preset") >>"$dir.log" 2>&1 ||
            { tail -n 30 "$dir.log"; echo "FAIL: the $preset build in $dir failed"; exit 1; }
    done
done

# Prints what differs between two files of the same kind.
explain() {
    if command -v diffoscope >/dev/null; then
        diffoscope "$1" "$2" | head -n 60 || true
        return
    fi
    case $1 in
        *.deb)
            dpkg-deb -c "$1" >"$work/1.list"
            dpkg-deb -c "$2" >"$work/2.list"
            diff "$work/1.list" "$work/2.list" || true
            rm -rf "$work/x1" "$work/x2"
            dpkg-deb -R "$1" "$work/x1"
            dpkg-deb -R "$2" "$work/x2"
            (cd "$work/x1" && find . -type f | sort | while read -r f; do
                cmp -s "$f" "$work/x2/$f" || echo "member differs: $f"; done) ;;
        *.zip)
            unzip -lv "$1" | sed 1d >"$work/1.list"
            unzip -lv "$2" | sed 1d >"$work/2.list"
            diff "$work/1.list" "$work/2.list" || true ;;
        *.msi)
            msiinfo suminfo "$1" >"$work/1.list"
            msiinfo suminfo "$2" >"$work/2.list"
            diff "$work/1.list" "$work/2.list" || true
            rm -rf "$work/x1" "$work/x2"
            mkdir -p "$work/x1" "$work/x2"
            msidump -d "$work/x1" -t -s "$1" >/dev/null 2>&1 || true
            msidump -d "$work/x2" -t -s "$2" >/dev/null 2>&1 || true
            diff -r "$work/x1" "$work/x2" | head -n 40 || true ;;
        *)
            cmp -l "$1" "$2" | head -n 10 || true ;;
    esac
}

status=0
for pair in "$@"; do
    artefact=${pair#*:}
    a=$(ls "$one"/$artefact) b=$(ls "$two"/$artefact)
    sum_a=$(sha256sum <"$a" | cut -d' ' -f1)
    sum_b=$(sha256sum <"$b" | cut -d' ' -f1)
    echo "$(basename "$a"): $sum_a"
    echo "$(basename "$b"): $sum_b"
    if [ "$sum_a" != "$sum_b" ]; then
        echo "FAIL: two builds of $(basename "$a") differ:"
        explain "$a" "$b"
        status=1
    fi
done
[ "$status" -ne 0 ] || echo "both builds are byte-identical"
exit "$status"
