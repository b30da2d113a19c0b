#!/bin/sh
# Runs COMMAND so that the files its caller owns look owned by root: as root
# it runs as it is, as anyone else in a user namespace where the caller is
# root (unshare -r). rpm records with each file of a source RPM the name of
# the file's owner, so this keeps the builder's name out of it: the source
# RPM is then the same whoever builds it. Without user namespaces it runs as
# it is and says that the owner will be the builder's.
# Usage: as-root-owner.sh COMMAND...
if [ "$(id -u)" -ne 0 ]; then
    if unshare -r true 2>/dev/null; then
        exec unshare -r "$@"
    fi
    echo "warning: no user namespace (unshare -r): the source RPM records $(id -un) as its files' owner" >&2
fi
exec "$@"
