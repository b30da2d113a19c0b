#!/bin/sh
# Builds the MSI and the zip from SOURCE_DIR unsigned, then again in the same
# tree signed with a throwaway self-signed certificate and a key that has a
# passphrase, made here, and checks that:
# - osslsigncode finds a valid signature on quelvix.exe and
#   quelvix-probe.exe, on the MSI and on the zip's two exes, and the MSI
#   holds the signed exes;
# - removing the signature of any of those exes gives back the unsigned one
#   byte for byte;
# - neither the key nor its passphrase is in the build tree, its log or the
#   packages;
# - the signed exe still passes the program's cases under Wine (the prefix
#   that WINEPREFIX names);
# - a signed build whose pass file is wrong, or gone, fails at once even with
#   a terminal to ask on, and leaves no MSI and no zip under the release's
#   names.
# Usage: check-msi-signing.sh SOURCE_DIR VERSION WORK_DIR WINE
set -eu
src=$1
version=$2
work=$3
wine=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() { printf 'FAIL: %s\n' "$*"; exit 1; }
ok() { printf 'ok: %s\n' "$*"; }

rm -rf "$work"
mkdir -p "$work/keys"
keys=$work/keys
# Throwaway as they are, the key and its passphrase do not outlive the check.
trap 'rm -rf "$keys"' EXIT
build=$work/build
unsigned=$work/unsigned.exe

# The passphrase reaches openssl and osslsigncode only through this file.
printf 'throwaway passphrase %s\n' "$$" >"$keys/passphrase"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=quelvix test signer" \
    -passout "file:$keys/passphrase" -keyout "$keys/key.pem" -out "$keys/cert.pem" \
    >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; fail "openssl made no certificate"; }

# Both builds date what they make alike, whatever is committed meanwhile.
SOURCE_DATE_EPOCH=$(git -c safe.directory="$(cd "$src" && pwd -P)" -C "$src" log -1 --format=%ct 2>/dev/null ||
    echo 1766016000)
export SOURCE_DATE_EPOCH
exe=$build/msi/files/quelvix.exe
probe=$build/msi/files/quelvix-probe.exe
zips=$work/zips
# zip_exe DIR NAME: unpacks the zip that cpack wrote into DIR and prints the
# path of its exe NAME.
zip_exe() {
    rm -rf "$1/unpacked"
    mkdir -p "$1/unpacked"
    (cd "$1/unpacked" && cmake -E tar xf "$1"/quelvix-*-win64.zip)
    find "$1/unpacked" -name "$2"
}
cmake -S "$src" -B "$build" -G Ninja --toolchain "$src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$work/build.log" 2>&1 &&
    cmake --build "$build" --target msi >>"$work/build.log" 2>&1 &&
    cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$zips/unsigned" >>"$work/build.log" 2>&1 ||
    { tail -n 20 "$work/build.log"; fail "the unsigned build failed"; }
cp "$exe" "$unsigned"
cp "$probe" "$work/unsigned-probe.exe"
cp "$(zip_exe "$zips/unsigned" quelvix.exe)" "$work/unsigned-zip.exe"
cp "$(zip_exe "$zips/unsigned" quelvix-probe.exe)" "$work/unsigned-zip-probe.exe"
cmake -S "$src" -B "$build" \
    -DQUELVIX_SIGN_CERT="$keys/cert.pem" -DQUELVIX_SIGN_KEY="$keys/key.pem" \
    -DQUELVIX_SIGN_PASS_FILE="$keys/passphrase" >>"$work/build.log" 2>&1 &&
    cmake --build "$build" --target msi -v >>"$work/build.log" 2>&1 &&
    cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$zips/signed" >>"$work/build.log" 2>&1 ||
    { tail -n 20 "$work/build.log"; fail "the signed build failed"; }
msi=$build/quelvix-$version-x64.msi
cp "$(zip_exe "$zips/signed" quelvix.exe)" "$work/zip-quelvix.exe"
cp "$(zip_exe "$zips/signed" quelvix-probe.exe)" "$work/zip-quelvix-probe.exe"

msiextract -C "$work/extracted" "$msi" >/dev/null
cmp -s "$exe" "$work/extracted/quelvix/quelvix.exe" || fail "the MSI does not hold the signed exe"
cmp -s "$probe" "$work/extracted/quelvix/quelvix-probe.exe" ||
    fail "the MSI does not hold the signed quelvix-probe.exe"

for file in "$exe" "$probe" "$msi" "$work/zip-quelvix.exe" "$work/zip-quelvix-probe.exe"; do
    name=$(basename "$file")
    # Against the system's roots the self-signed certificate is untrusted,
    # and that must be the only complaint.
    osslsigncode verify -in "$file" >"$work/$name.verify" 2>&1 || true
    errors=$(grep -E '^[[:space:]]*Error:' "$work/$name.verify" | sed 's/^[[:space:]]*//' | sort -u)
    [ "$errors" = "Error: self-signed certificate" ] ||
        { cat "$work/$name.verify"; fail "$name: verifying found more than an untrusted root"; }
    # With the certificate as the root, the signature verifies.
    osslsigncode verify -CAfile "$keys/cert.pem" -in "$file" >"$work/$name.trusted" 2>&1 ||
        { cat "$work/$name.trusted"; fail "$name: the signature does not verify"; }
    grep -q '^Signature verification: ok' "$work/$name.trusted" ||
        { cat "$work/$name.trusted"; fail "$name: no verified signature"; }
    ok "$name: signed by $(grep -m1 'Subject:' "$work/$name.trusted" | sed 's/^[[:space:]]*Subject: //');" \
       "$(grep '^Signature verification' "$work/$name.trusted"); untrusted by the system's roots only"
done

# signed_is SIGNED UNSIGNED WHAT: SIGNED without its signature is UNSIGNED.
signed_is() {
    rm -f "$work/stripped.exe"
    osslsigncode remove-signature -in "$1" -out "$work/stripped.exe" >/dev/null ||
        fail "osslsigncode could not remove the signature of $3"
    cmp "$work/stripped.exe" "$2" || fail "$3 without its signature is not the unsigned build's"
    ok "without its signature, $3 ($(stat -c %s "$1") bytes) is the unsigned one" \
       "($(stat -c %s "$2") bytes, sha256 $(sha256sum <"$2" | cut -c1-16)...)"
}
signed_is "$exe" "$unsigned" "the MSI's signed exe"
signed_is "$probe" "$work/unsigned-probe.exe" "the MSI's signed quelvix-probe.exe"
signed_is "$work/zip-quelvix.exe" "$work/unsigned-zip.exe" "the zip's signed exe"
signed_is "$work/zip-quelvix-probe.exe" "$work/unsigned-zip-probe.exe" "the zip's signed quelvix-probe.exe"

# A line of the key and the passphrase, searched for where they must not be.
sed -n 2p "$keys/key.pem" >"$keys/secrets"
cat "$keys/passphrase" >>"$keys/secrets"
if grep -rlaF -f "$keys/secrets" "$build" "$work/build.log" "$work/extracted" "$zips"; then
    fail "the key or its passphrase is in the files above"
fi
ok "neither the key nor its passphrase is in the build tree, its log or the packages"

sh "$here/check-programs-run.sh" "$work/cases" --launcher "$wine" "$exe" || fail "the signed exe failed a case"

# --- A signed build that cannot sign ---------------------------------------------

# Each with a terminal that nobody types on, where osslsigncode would ask for
# the passphrase if it could; each must fail within the limit.
printf 'not the passphrase\n' >"$keys/wrong"
zip=$(basename "$(ls "$zips"/signed/quelvix-*-win64.zip)")
for case in "wrong:$keys/wrong" "gone:$keys/gone"; do
    what=${case%%:*} passfile=${case#*:}
    [ "$what" = gone ] && cp "$keys/passphrase" "$passfile"
    cmake -S "$src" -B "$build" -DQUELVIX_SIGN_PASS_FILE="$passfile" >>"$work/build.log" 2>&1 ||
        fail "configuring with the $what pass file failed"
    [ "$what" = gone ] && rm "$passfile"
    for step in msi zip; do
        if [ "$step" = msi ]; then
            set -- cmake --build "$build" --target msi
            left=$msi
        else
            set -- cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$zips/signed"
            left=$zips/signed/$zip
        fi
        start=$(date +%s)
        set +e
        python3 "$here/with-terminal.py" 120 "$@" >"$work/fails-$what-$step.log" 2>&1
        status=$?
        set -e
        took=$(($(date +%s) - start))
        [ "$status" -ne 124 ] ||
            fail "the $step build with the $what pass file still waited after 120 s, for a passphrase on the terminal"
        [ "$status" -ne 0 ] || fail "the $step build with the $what pass file succeeded"
        [ ! -e "$left" ] || fail "after the failed $step build, $left is still there"
        ok "the $step build with the $what pass file failed in $took s (status $status), and left no $(basename "$left")"
    done
done
grep -h 'could not sign\|is gone' "$work"/fails-*-msi.log | sed 's/^/    /' | sort -u
