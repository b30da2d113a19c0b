#!/bin/sh
# Runs COMMAND (an rpmbuild, maybe through as-root-owner.sh) with each @DIR@
# in its words replaced by DIR, the build tree that holds the source release
# and rpm's %_topdir. rpm splits at a space both the release's path (in
# %prep too, where it unpacks it from its folder, %_sourcedir) and %_topdir,
# so a DIR with a space is reached through a link whose path holds none, made
# for this run alone and removed after it.
# Usage: rpm-path.sh DIR COMMAND...
set -eu
dir=$1
shift
case $dir in
    *" "*)
        link=$(mktemp -d "${TMPDIR:-/tmp}/quelvix-rpm.XXXXXX")
        trap 'rm -rf "$link"' EXIT
        ln -s "$dir" "$link/build"
        dir=$link/build
        ;;
esac
for word do
    shift
    case $word in
        *@DIR@*) word="${word%%@DIR@*}$dir${word#*@DIR@}" ;;
    esac
    set -- "$@" "$word"
done
"$@"
