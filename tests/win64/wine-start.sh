#!/bin/sh
# Makes the Wine prefix named by WINEPREFIX and leaves a persistent wineserver
# running for the tests. Usage: start.sh WINE WINESERVER
set -e
wine=$1
wineserver=$2
mkdir -p "$WINEPREFIX"
# Started here with its output sent away, the server holds no pipe of the test
# runner's open, and every case after this one finds it already running. It
# refuses to start while one runs already for the prefix, as it does when
# ctest --repeat runs this fixture twice in a row; wineboot then finds that
# one, and a server that truly cannot run fails it.
"$wineserver" -p </dev/null >/dev/null 2>&1 || true
"$wine" wineboot --init </dev/null >/dev/null 2>&1
echo "wine prefix ready: $WINEPREFIX"
