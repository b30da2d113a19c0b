#!/bin/sh
# Configures scratch build trees of SOURCE_DIR where a tool that a cross
# build or the MSI needs cannot be found (a PATH that holds only what each
# case keeps, and CMake's own system folders left out of its search), and
# fails unless the configure stops with exactly one error for each tool
# missing, each in one line that names the Debian package: for the
# mingw-w64 and the aarch64 g++, before CMake tries them (and with no error
# after it on the build program or the compiler); for what the msi-windows preset
# needs (QUELVIX_MSI), wixl, python3 and libmsi's binding (python3 -S
# stands for a python3 without it).
# Usage: check-missing-tools.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cmake=$(command -v cmake)

fail() { echo "FAIL: $*"; exit 1; }
# keep DIR TOOL...: DIR holds a link to each TOOL (a glob's matches too).
keep() {
    dir=$1
    shift
    mkdir -p "$dir"
    for tool do
        for path in /usr/bin/$tool; do
            [ -e "$path" ] || fail "no $path to keep"
            ln -sf "$path" "$dir/"
        done
    done
}
# expect NAME BIN WANT ARGS...: configures a scratch tree with PATH=BIN,
# which must fail with WANT's lines as its errors, in that order (the first
# line of each error's text).
expect() {
    name=$1 bin=$2 want=$3
    shift 3
    if env PATH="$bin" "$cmake" -S "$src" -B "$work/$name" -G Ninja -DBUILD_TESTING=OFF \
        -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF "$@" >"$work/$name.log" 2>&1; then
        cat "$work/$name.log"
        fail "$name: the configure succeeded"
    fi
    got=$(awk 'prev ~ /^CMake Error/ { sub(/^ */, ""); print } { prev = $0 }
               /^CMake Error/ && !/\(message\):$/ { print }' "$work/$name.log")
    [ "$got" = "$want" ] || {
        cat "$work/$name.log"
        fail "$name: the configure's errors are the above, not: $want"
    }
    echo "$name: $(printf '%s\n' "$got" | tr '\n' '|' | sed 's/|$//; s/|/ | /g')"
}

keep "$work/ninja" ninja
expect mingw-g++ "$work/ninja" "quelvix: no mingw-w64 g++ (Debian: g++-mingw-w64-x86-64-posix)" \
    --toolchain "$src/cmake/mingw-w64-x86_64.cmake"
expect aarch64-g++ "$work/ninja" "quelvix: no aarch64-linux-gnu-g++ (Debian: g++-aarch64-linux-gnu)" \
    --toolchain "$src/cmake/aarch64-linux-gnu.cmake"

keep "$work/mingw" ninja 'x86_64-w64-mingw32-*'
printf '#!/bin/sh\nexec /usr/bin/python3 -S "$@"\n' >"$work/python3-S"
chmod +x "$work/python3-S"
msi="--toolchain $src/cmake/mingw-w64-x86_64.cmake -DQUELVIX_MSI=ON"
expect msi-wixl "$work/mingw" "quelvix: the MSI needs wixl (Debian: wixl)" $msi
keep "$work/mingw-wixl" ninja 'x86_64-w64-mingw32-*' wixl
expect msi-binding "$work/mingw-wixl" "quelvix: the MSI needs Libmsi (Debian: gir1.2-libmsi-1.0 python3-gi)" \
    $msi -DQUELVIX_MSI_PYTHON="$work/python3-S"
expect msi-python "$work/mingw-wixl" "quelvix: the MSI needs python3 (Debian: python3)" \
    $msi -DQUELVIX_MSI_PYTHON="$work/no-python3"
expect msi-all "$work/mingw" "quelvix: the MSI needs wixl (Debian: wixl)
quelvix: the MSI needs python3 (Debian: python3)" $msi -DQUELVIX_MSI_PYTHON="$work/no-python3"
