#!/bin/sh
# The RPM's checks, one step for each test:
#   check-rpm.sh build SOURCE_DIR WORK_DIR
#       configures two build trees whose paths differ in length from a
#       snapshot of SOURCE_DIR (snapshot.sh: as root, a checkout that nobody
#       owns) and builds the rpm target (source release, source RPM, binary
#       RPM) in each: the first as the caller under umask 022, the second
#       under umask 077 and, as root, as nobody; then builds both RPMs again
#       from the first's source release the README's way, rpmbuild -ta;
#   check-rpm.sh reproducible WORK_DIR
#       fails unless the two binary RPMs are byte-identical, and unless the
#       two source RPMs differ only where rpm writes the build's paths;
#   check-rpm.sh lint SOURCE_DIR WORK_DIR
#       fails on any rpmlint error or warning on the spec and the RPMs of
#       both ways, past the filters in packaging/rpm/quelvix.rpmlintrc;
#   check-rpm.sh debuginfo WORK_DIR
#       builds the binary RPM once more, as RHEL and Fedora build it: with a
#       debuginfo package (Debian's rpm makes none) and a debugsource package
#       asked for, and fails unless that build succeeds, the debuginfo
#       package holds the program's debug file and the program is stripped;
#   check-rpm.sh flags WORK_DIR
#       builds the binary RPM once more with the compiler and linker flags
#       that Fedora and RHEL build C++ programs with (the C++ library's
#       assertions among them), on a linker told to keep every library it is
#       given, and fails unless the program still loads no library but the
#       C library;
#   check-rpm.sh install SOURCE_DIR WORK_DIR PROGRAM_TESTS
#       installs the binary RPM into a scratch root, fails unless each file
#       is where it belongs, the homepage and maintainer are the
#       project's, the program loads no library but the C library and the
#       package requires no other, and runs the program tests on the
#       installed program.
# What each step needs of the machine is checked before it runs, by
# tests/support/needs.sh (ship/CMakeLists.txt).
set -eu
step=$1
shift

skip() {
    echo "skipped: $1"
    exit 77
}

# The two build trees, as check-reproducible.sh lays them out.
trees() {
    one=$1/a
    two=$1/a-directory-with-a-much-longer-name/and-one-more-level
}
# Sets bin and srpm to the binary and source RPMs built in TREE.
built() {
    bin=$(ls "$1"/rpmbuild/RPMS/*/quelvix-*.rpm 2>/dev/null) || true
    srpm=$(ls "$1"/rpmbuild/SRPMS/quelvix-*.src.rpm 2>/dev/null) || true
    [ -f "$bin" ] && [ -f "$srpm" ] || { echo "FAIL: no RPMs in $1 (did the build step fail?)"; exit 1; }
}

case $step in
build)
    src=$1 work=$2
    rm -rf "$work"
    mkdir -p "$work"
    trees "$work"
    source=$work/source
    sh "$(dirname "$0")/snapshot.sh" "$src" "$source"
    trap 'rm -rf "$source"' EXIT
    # The second builder: nobody when we are root, with a home of its own in
    # a tree that it owns; else ourselves.
    other=
    if [ "$(id -u)" -eq 0 ] && id -u nobody >/dev/null 2>&1; then
        other=nobody
    fi
    for tree in "$one" "$two"; do
        mkdir -p "$tree"
        as= mask=022
        if [ "$tree" = "$two" ]; then
            mask=077
            if [ -n "$other" ]; then
                mkdir -p "$tree.home"
                chown -R "$other:" "$work/a-directory-with-a-much-longer-name"
                as="runuser -u $other -- env HOME=$tree.home"
            fi
        fi
        start=$(date +%s)
        (umask $mask && ${as:-} sh -c 'cmake -S "$1" -B "$2" -G Ninja -DBUILD_TESTING=OFF &&
            cmake --build "$2" --target rpm' sh "$source" "$tree") >"$tree.log" 2>&1 ||
            { tail -n 40 "$tree.log"; echo "FAIL: the RPM build in $tree failed"; exit 1; }
        built "$tree"
        echo "built $(basename "$srpm") and $(basename "$bin") in $(($(date +%s) - start)) s" \
             "as $(${as:-} id -un), umask $mask"
    done
    # The README's way: rpmbuild -ta on the source release, nothing defined
    # but where to build (and, on a host whose own packages rpm does not
    # know, no dependency check).
    readme=$(cd "$work" && pwd)/readme
    nodeps=
    rpm -q --quiet rpm || nodeps=--nodeps
    start=$(date +%s)
    rpmbuild -ta $nodeps --define "_topdir $readme/rpmbuild" "$one"/quelvix-*.tar.gz >"$readme.log" 2>&1 ||
        { tail -n 40 "$readme.log"; echo "FAIL: rpmbuild -ta on the source release failed"; exit 1; }
    built "$readme"
    echo "built $(basename "$srpm") and $(basename "$bin") with rpmbuild -ta in $(($(date +%s) - start)) s"
    ;;

reproducible)
    trees "$1"
    built "$one"
    bin_one=$bin srpm_one=$srpm
    built "$two"
    status=0
    for f in "$bin_one" "$bin" "$srpm_one" "$srpm"; do
        echo "$(sha256sum <"$f" | cut -d' ' -f1)  ${f#"$1"/}"
    done
    if ! cmp -s "$bin_one" "$bin"; then
        echo "FAIL: two builds of $(basename "$bin") differ; their headers:"
        rpm -qp --xml "$bin_one" >"$1/1.xml"
        rpm -qp --xml "$bin" >"$1/2.xml"
        diff "$1/1.xml" "$1/2.xml" | head -n 40 || true
        if command -v diffoscope >/dev/null; then
            diffoscope "$bin_one" "$bin" | head -n 60 || true
        fi
        status=1
    fi
    # rpm 4.18 stores the spec, expanded with the build's own paths, in the
    # source RPM's Spec tag, and cannot be told not to; the header's digests
    # and the signature's size follow from it. All else must be the same.
    for n in 1 2; do
        [ "$n" = 1 ] && f=$srpm_one || f=$srpm
        rpm -qp --xml "$f" | awk '
            /<rpmTag name="/ { skip = $0 ~ /name="(Spec|Sigsize|Sigmd5|Sha1header|Sha256header)"/ }
            !skip' >"$1/src$n.xml"
    done
    if ! diff "$1/src1.xml" "$1/src2.xml" >"$1/src.diff"; then
        head -n 40 "$1/src.diff"
        echo "FAIL: the two source RPMs differ beyond the Spec tag"
        status=1
    elif ! cmp -s "$srpm_one" "$srpm"; then
        echo "the source RPMs differ in the Spec tag only (the spec as expanded, with each build's paths)"
    fi
    [ "$status" -ne 0 ] || echo "both builds give the same binary RPM"
    exit "$status"
    ;;

lint)
    src=$1
    trees "$2"
    built "$2/readme"
    readme_srpm=$srpm readme_bin=$bin
    built "$one"
    # One run over the spec and four packages, so that rpmlint can tell a
    # filter that no longer matches anything (it reports that as an error
    # too).
    status=0
    out=$(rpmlint -r "$src/packaging/rpm/quelvix.rpmlintrc" \
        "$src/packaging/rpm/quelvix.spec" "$srpm" "$bin" "$readme_bin" 2>&1) || status=$?
    echo "$out"
    echo "$out" | grep -q ' 0 errors, 0 warnings' && [ "$status" -eq 0 ] ||
        { echo "FAIL: rpmlint reports errors or warnings (status $status)"; exit 1; }
    # Two source RPMs in one run draw multiple-specfiles, so the README's
    # own is linted alone, where the filters for the binary RPM match
    # nothing: those "unused" reports are all it may draw.
    status=0
    out=$(rpmlint -r "$src/packaging/rpm/quelvix.rpmlintrc" "$readme_srpm" 2>&1) || status=$?
    left=$(echo "$out" | grep -E '^[^ ]+: [EW]: ' | grep -v ': E: unused-rpmlintrc-filter ') || true
    if [ -n "$left" ]; then
        echo "$out"
        echo "FAIL: rpmlint reports on the README's source RPM: $left"
        exit 1
    fi
    echo "the README's source RPM, $(basename "$readme_srpm"), alone: nothing but the filters it does not need"
    ;;

debuginfo)
    trees "$1"
    built "$one"
    topdir=$(cd "$1" && pwd)/debuginfo
    rm -rf "$topdir"
    mkdir -p "$topdir"
    # What RHEL's and Fedora's rpm configuration adds: the debuginfo
    # subpackage put into every spec at %install, and debugsource asked for.
    cat >"$topdir/distribution.macros" <<'EOF'
%_enable_debug_packages 1
%_debugsource_packages 1
%install %{?_enable_debug_packages:%{?buildsubdir:%{debug_package}}}\
%%install\
%{nil}
EOF
    nodeps=
    rpm -q --quiet rpm || nodeps=--nodeps
    rpmbuild --load "$topdir/distribution.macros" -tb $nodeps --define "_topdir $topdir" \
        "$one"/quelvix-*.tar.gz >"$topdir.log" 2>&1 ||
        { tail -n 20 "$topdir.log"; echo "FAIL: the build with a debuginfo package failed"; exit 1; }
    grep '^Wrote: ' "$topdir.log"
    debuginfo=$(ls "$topdir"/RPMS/*/quelvix-debuginfo-*.rpm 2>/dev/null) ||
        { echo "FAIL: no debuginfo package"; exit 1; }
    rpm -qlp "$debuginfo" | grep -q '^/usr/lib/debug/usr/bin/quelvix.*\.debug$' ||
        { echo "FAIL: the debuginfo package holds no debug file for /usr/bin/quelvix"; exit 1; }
    mkdir "$topdir/root"
    rpm2cpio "$topdir"/RPMS/*/quelvix-[0-9]*.rpm | (cd "$topdir/root" && cpio -id --quiet)
    if readelf -S "$topdir/root/usr/bin/quelvix" | grep -q '\.symtab'; then
        echo "FAIL: /usr/bin/quelvix keeps its symbol table beside a debuginfo package"
        exit 1
    fi
    echo "the debuginfo package holds the debug file, and the program is stripped"
    ;;

flags)
    trees "$1"
    built "$one"
    topdir=$(cd "$1" && pwd)/flags
    rm -rf "$topdir"
    mkdir -p "$topdir/root"
    # Fedora's and RHEL's optflags for x86-64, less what needs their own gcc
    # spec files; _GLIBCXX_ASSERTIONS makes even the standard library's
    # inline accessors call into libstdc++.so when they check. Their linker
    # flags carry --as-needed; --no-as-needed stands for a toolchain that
    # adds none, where only the build's own flag keeps unused libraries out.
    optflags='-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall'
    optflags="$optflags -Werror=format-security -Wp,-D_FORTIFY_SOURCE=2 -Wp,-D_GLIBCXX_ASSERTIONS"
    optflags="$optflags -fstack-protector-strong -fasynchronous-unwind-tables -fstack-clash-protection"
    [ "$(uname -m)" != x86_64 ] || optflags="$optflags -m64 -mtune=generic -fcf-protection"
    nodeps=
    rpm -q --quiet rpm || nodeps=--nodeps
    rpmbuild -tb $nodeps --define "_topdir $topdir" --define "optflags $optflags" \
        --define "build_ldflags -Wl,-z,relro -Wl,-z,now -Wl,--no-as-needed" \
        "$one"/quelvix-*.tar.gz >"$topdir.log" 2>&1 ||
        { tail -n 20 "$topdir.log"; echo "FAIL: the build with the distribution's flags failed"; exit 1; }
    grep -q -- '-D_GLIBCXX_ASSERTIONS' "$topdir.log" && grep -q -- '--no-as-needed' "$topdir.log" ||
        { echo "FAIL: the build did not use the distribution's flags"; exit 1; }
    rpm2cpio "$topdir"/RPMS/*/quelvix-[0-9]*.rpm | (cd "$topdir/root" && cpio -id --quiet)
    sh "$(dirname "$0")/check-needed.sh" "$topdir/root/usr/bin/quelvix" ||
        { echo "FAIL: built with Fedora's flags, the program loads more than the C library"; exit 1; }
    ;;

install)
    src=$1 program_tests=$3
    trees "$2"
    built "$one"
    root=$2/root
    rm -rf "$root"
    mkdir -p "$root"
    # rpm changes root into the scratch root for the transaction; as
    # another user only a user namespace allows that.
    as_root=
    if [ "$(id -u)" -ne 0 ]; then
        unshare -r true 2>/dev/null || skip "installing into a scratch root needs root or user namespaces"
        as_root="unshare -r"
    fi
    in_root() { $as_root rpm --root "$root" --dbpath /var/lib/rpm "$@"; }
    in_root -i --nodeps "$bin" || { echo "FAIL: rpm -i into $root failed"; exit 1; }
    in_root -V --nodeps quelvix || { echo "FAIL: rpm -V finds the installed files changed"; exit 1; }

    echo "Requires: $(rpm -qp --requires "$bin" | tr '\n' ' ')"
    rpm -qp --requires "$bin" | grep -q '^libc\.so\.6' ||
        { echo "FAIL: no C library requirement computed"; exit 1; }

    status=0
    fail() { echo "FAIL: $1"; status=1; }
    # A library the package requires is one the program loads: libc alone.
    others=$(rpm -qp --requires "$bin" | grep '\.so' | grep -v '^libc\.so\.6' || true)
    [ -z "$others" ] || fail "the package requires libraries other than libc.so.6: $(echo $others)"
    sh "$(dirname "$0")/check-needed.sh" "$root/usr/bin/quelvix" || status=1
    # Every file the package holds, and the ones it must hold, each a
    # documentation file or the licence where rpm's queries say so.
    in_root -ql quelvix >"$2/files"
    in_root -qd quelvix >"$2/docs"
    in_root -qL quelvix >"$2/licences"
    while read -r f; do
        case $f in
            /usr/bin/quelvix | /usr/share/man/man1/quelvix.1.gz | /usr/share/doc/quelvix | \
            /usr/share/doc/quelvix/* | /usr/share/licenses/quelvix* | /usr/lib/.build-id | \
            /usr/lib/.build-id/*) ;;
            *) fail "the package holds $f, which belongs to no part of it" ;;
        esac
    done <"$2/files"
    for f in /usr/share/man/man1/quelvix.1.gz /usr/share/doc/quelvix/README.md \
             /usr/share/doc/quelvix/examples/quelvix.conf \
             /usr/share/doc/quelvix/examples/quelvix_template.yaml \
             /usr/share/doc/quelvix/examples/quelvix_template_active.yaml; do
        [ -f "$root$f" ] || fail "missing from the package: $f"
        grep -qx "$f" "$2/docs" || fail "$f is not marked as documentation"
    done
    [ "$(wc -l <"$2/licences")" -eq 1 ] || fail "the licence files are not just one: $(cat "$2/licences")"
    licence=$(cat "$2/licences")
    case $licence in
        /usr/share/licenses/quelvix*/LICENSE) cmp -s "$root$licence" "$src/LICENSE" ||
            fail "$licence is not the project's LICENSE" ;;
        *) fail "the licence is not under /usr/share/licenses: $licence" ;;
    esac
    [ -x "$root/usr/bin/quelvix" ] && [ "$(stat -c %a "$root/usr/bin/quelvix")" = 755 ] ||
        fail "/usr/bin/quelvix is not an executable with mode 755"
    gzip -t "$root/usr/share/man/man1/quelvix.1.gz" || fail "the manual page is not a gzip file"
    grep -qxF 'UserParameter=tcp.connect.ms[*],"/usr/bin/quelvix" "$1" "$2"' \
        "$root/usr/share/doc/quelvix/examples/quelvix.conf" ||
        fail "the agent snippet does not run \"/usr/bin/quelvix\""
    # The project's homepage and maintainer, as the .deb and the MSI name them.
    url=$(rpm -qp --qf '%{URL}' "$bin")
    [ "$url" = https://quelvix.example/ ] || fail "the package's URL is $url"
    packager=$(rpm -qp --qf '%{PACKAGER}' "$bin")
    [ "$packager" = "quelvix maintainers <maintainers@quelvix.example>" ] ||
        fail "the package's Packager is $packager"
    entry=$(rpm -qp --changelog "$bin" | head -n 1)
    case $entry in
        *" quelvix maintainers <maintainers@quelvix.example> - "*) ;;
        *) fail "the newest changelog entry is not the maintainers': $entry" ;;
    esac
    echo "URL: $url; Packager: $packager; newest changelog entry: $entry"
    sh "$(dirname "$0")/check-hardening.sh" --binary "$root/usr/bin/quelvix" || status=1
    [ "$status" -eq 0 ] || exit 1
    echo "the package's files are in place"

    "$program_tests" --binary "$root/usr/bin/quelvix" --gtest_brief=1 ||
        { echo "FAIL: the program tests fail on the installed program"; exit 1; }
    echo "the installed program passes the program tests"
    ;;

*)
    echo "usage: check-rpm.sh build|reproducible|lint|debuginfo|flags|install ..." >&2
    exit 2
    ;;
esac
