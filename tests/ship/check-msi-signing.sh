#!/bin/sh
# Builds the MSI from SOURCE_DIR unsigned, then again in the same tree signed
# with a throwaway self-signed certificate and a key that has a passphrase,
# made here, and checks that:
# - osslsigncode finds a valid signature on quelvix.exe and on the MSI, and
#   the MSI holds the signed exe;
# - removing the exe's signature gives back the unsigned exe byte for byte;
# - neither the key nor its passphrase is in the build tree, its log or the
#   package;
# - the signed exe still passes the program's cases under Wine (the prefix
#   that WINEPREFIX names).
# Usage: check-msi-signing.sh SOURCE_DIR VERSION WORK_DIR WINE
set -eu
src=$1
version=$2
work=$3
wine=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok: $*"; }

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
SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 1766016000)
export SOURCE_DATE_EPOCH
exe=$build/msi/files/quelvix.exe
cmake -S "$src" -B "$build" -G Ninja --toolchain "$src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$work/build.log" 2>&1 &&
    cmake --build "$build" --target msi >>"$work/build.log" 2>&1 ||
    { tail -n 20 "$work/build.log"; fail "the unsigned build failed"; }
cp "$exe" "$unsigned"
cmake -S "$src" -B "$build" \
    -DQUELVIX_SIGN_CERT="$keys/cert.pem" -DQUELVIX_SIGN_KEY="$keys/key.pem" \
    -DQUELVIX_SIGN_PASS_FILE="$keys/passphrase" >>"$work/build.log" 2>&1 &&
    cmake --build "$build" --target msi -v >>"$work/build.log" 2>&1 ||
    { tail -n 20 "$work/build.log"; fail "the signed build failed"; }
msi=$build/quelvix-$version-x64.msi

msiextract -C "$work/extracted" "$msi" >/dev/null
cmp -s "$exe" "$work/extracted/quelvix/quelvix.exe" || fail "the MSI does not hold the signed exe"

for file in "$exe" "$msi"; do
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

osslsigncode remove-signature -in "$exe" -out "$work/stripped.exe" >/dev/null ||
    fail "osslsigncode could not remove the signature"
cmp "$work/stripped.exe" "$unsigned" ||
    fail "the exe without its signature is not the unsigned build"
ok "without its signature, the signed exe ($(stat -c %s "$exe") bytes) is the unsigned one ($(stat -c %s "$unsigned") bytes, sha256 $(sha256sum <"$unsigned" | cut -c1-16)...)"

# A line of the key and the passphrase, searched for where they must not be.
sed -n 2p "$keys/key.pem" >"$keys/secrets"
cat "$keys/passphrase" >>"$keys/secrets"
if grep -rlaF -f "$keys/secrets" "$build" "$work/build.log" "$work/extracted"; then
    fail "the key or its passphrase is in the files above"
fi
ok "neither the key nor its passphrase is in the build tree, its log or the package"

sh "$here/check-wine-program.sh" "$wine" "$exe" "$work/cases" || fail "the signed exe failed a case"
