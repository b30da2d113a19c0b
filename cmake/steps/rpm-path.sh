#!/bin/sh
# Runs COMMAND (an rpmbuild, maybe through as-root-owner.sh) with each @DIR@
# in its words replaced by DIR, the build tree that holds the source release
# and rpm's %_topdir. rpm splits at a space both the release's path (in
# %prep too, where it unpacks it from its folder, %_sourcedir) and %_topdir,
# so a DIR with a space is reached through a link whose path holds none,
# removed after the run.
#
# The source RPM records that path in its spec (rpm expands %prep with it),
# so the link's name comes from DIR alone, a digest of it, not from a random
# name: two runs at one path give the same source RPM. The link is made
# where anyone may make files ($TMPDIR or /tmp), so one of that name that is
# not ours, or not a link, stops the run rather than be followed.
# Usage: rpm-path.sh DIR COMMAND...
set -eu
dir=$1
shift
case $dir in
    *" "*)
        link=${TMPDIR:-/tmp}/quelvix-rpm-$(printf '%s' "$dir" | sha256sum | cut -c1-16)
        if ! ln -sT "$dir" "$link" 2>/dev/null; then
            # Left by a run that was stopped before it removed it.
            if [ -L "$link" ] && [ "$(stat -c %u "$link")" = "$(id -u)" ]; then
                ln -sfT "$dir" "$link"
            else
                echo "quelvix: $link is in the way and not a link of ours; remove it to build the RPM" >&2
                exit 1
            fi
        fi
        trap 'rm -f "$link"' EXIT
        dir=$link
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
