#!/bin/sh
# Runs COMMAND, rpmbuild -ts, so that the source RPM it writes is the same
# whoever builds it: rpm records with each file of a source RPM the name of
# the file's owner and its mode. So the files the caller owns must look
# owned by root: as root it runs as it is, as anyone else in a user
# namespace where the caller is root (unshare -r); without user namespaces
# it runs as it is and says that the owner will be the builder's. And what
# it unpacks (the spec) gets rw-r--r-- under any umask.
# Usage: as-root-owner.sh COMMAND...
umask 022
if [ "$(id -u)" -ne 0 ]; then
    if unshare -r true 2>/dev/null; then
        exec unshare -r "$@"
    fi
    echo "warning: no user namespace (unshare -r): the source RPM records $(id -un) as its files' owner" >&2
fi
exec "$@"
