#!/bin/sh
# The RPM's checks, one step for each test:
#   check-rpm.sh build SOURCE_DIR WORK_DIR
#       configures two build trees whose paths differ in length from a
#       snapshot of SOURCE_DIR (snapshot.sh: as root, a checkout that nobody
#       owns) and builds the rpm target (source release, source RPM, binary
#       RPM) in each: the first as the caller under umask 022, the second,
#       whose path holds a space, under umask 077 and, as root, as nobody;
#       then the second again, as before but on one processor (taskset);
#       then builds both RPMs again from the first's source release the
#       README's way, rpmbuild -ta, twice: as the first and as the second,
#       at another path (without a space, which rpm cannot take);
#   check-rpm.sh reproducible WORK_DIR
#       fails unless the two binary RPMs are byte-identical, unless the
#       two source RPMs differ only where rpm writes the build's paths, and
#       unless the second tree's source RPM is the same bytes on one
#       processor as on all of them (two runs at one path, a space in it); and
#       for rpmbuild -ta, unless both of its binary RPMs are dated by the
#       source release's .source-date-epoch, as the rpm target's are, and
#       unless they differ in nothing but the digest of the source RPM of
#       their run (SOURCEPKGID);
#   check-rpm.sh lint SOURCE_DIR WORK_DIR
#       fails on any rpmlint error or warning, or a status other than 0, on
#       the spec and the rpm preset's RPMs past the filters in
#       packaging/rpm/quelvix.rpmlintrc, and on the RPMs of rpmbuild -ta
#       past those and rpmbuild-ta.toml's, which must still be needed;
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
#       is where it belongs (the templates that templates.sh lists among
#       them, and none of the .deb's own), each link of its
#       pages leads to a page it holds or to the homepage, the homepage and
#       maintainer are the project's, the programs load no library but the
#       C library and the package requires no other, and runs the program
#       tests on the installed program.
# What each step needs of the machine is checked before it runs, by
# tests/support/needs.sh (ship/CMakeLists.txt).
set -eu
step=$1
shift

skip() {
    echo "skipped: $1"
    exit 77
}

# The two build trees, as check-reproducible.sh lays them out but for the
# second's space; and the two trees of rpmbuild -ta.
trees() {
    one=$1/a
    two="$1/a-directory-with-a-much-longer-name/and one more level"
    readme=$1/readme
    readme_two=$1/a-directory-with-a-much-longer-name/readme-as-another
}
# header_but TAG ONE TWO: diffs the headers of the RPMs ONE and TWO, less
# the tag TAG and the header's digests and signature size, which follow
# from every tag; fails when they differ.
header_but() {
    for f in "$2" "$3"; do
        rpm -qp --xml "$f" | awk -v tags="^($1|Sigsize|Sigmd5|Sha1header|Sha256header)\$" '
            /<rpmTag name="/ { name = $0; sub(/.*name="/, "", name); sub(/".*/, "", name); skip = name ~ tags }
            !skip' >"$f.xml"
    done
    diff "$2.xml" "$3.xml"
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
        as= mask=022 home=$HOME
        if [ "$tree" = "$two" ]; then
            mask=077
            if [ -n "$other" ]; then
                home=$tree.home
                mkdir -p "$home"
                chown -R "$other:" "$work/a-directory-with-a-much-longer-name"
                as="runuser -u $other --"
            fi
        fi
        start=$(date +%s)
        (umask $mask && ${as:-} env HOME="$home" sh -c 'cmake -S "$1" -B "$2" -G Ninja -DBUILD_TESTING=OFF &&
            cmake --build "$2" --target rpm' sh "$source" "$tree") >"$tree.log" 2>&1 ||
            { tail -n 40 "$tree.log"; echo "FAIL: the RPM build in $tree failed"; exit 1; }
        built "$tree"
        echo "built $(basename "$srpm") and $(basename "$bin") in $(($(date +%s) - start)) s" \
             "as $(${as:-} id -un), umask $mask"
    done
    # The second tree once more, at the same path, by the same user, on the
    # first processor this run may use: rpm writes the number of processors
    # into the spec it records, unless the rpm target fixes it.
    cp "$srpm" "$work/all-processors.src.rpm"
    cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
    (umask $mask && taskset -c "$cpu" ${as:-} env HOME="$home" cmake --build "$two" --target rpm) >>"$two.log" 2>&1 ||
        { tail -n 40 "$two.log"; echo "FAIL: the RPM build in $two on processor $cpu failed"; exit 1; }
    built "$two"
    echo "built $(basename "$srpm") and $(basename "$bin") again in $two on processor $cpu alone" \
         "($(taskset -c "$cpu" nproc) processor, against $(nproc) before)"
    # The README's way: rpmbuild -ta on the source release, nothing defined
    # but where to build (and, on a host whose own packages rpm does not
    # know, no dependency check), with no SOURCE_DATE_EPOCH: the first as
    # the caller under umask 022 on the release where the rpm target made
    # it, the second under umask 077 and, as root, as nobody, on a copy at
    # another path.
    nodeps=
    rpm -q --quiet rpm || nodeps=--nodeps
    release=$(ls "$one"/quelvix-*.tar.gz)
    mkdir -p "$readme_two"
    cp "$release" "$readme_two/"
    for tree in "$readme" "$readme_two"; do
        as= mask=022 from=$release home=$HOME
        if [ "$tree" = "$readme_two" ]; then
            mask=077 from=$readme_two/$(basename "$release") home=$readme_two
            if [ -n "$other" ]; then
                chown -R "$other:" "$readme_two"
                as="runuser -u $other --"
            fi
        fi
        start=$(date +%s)
        (umask $mask && ${as:-} env -u SOURCE_DATE_EPOCH HOME="$home" \
            rpmbuild -ta $nodeps --define "_topdir $tree/rpmbuild" "$from") >"$tree.log" 2>&1 ||
            { tail -n 40 "$tree.log"; echo "FAIL: rpmbuild -ta on the source release failed"; exit 1; }
        built "$tree"
        echo "built $(basename "$srpm") and $(basename "$bin") with rpmbuild -ta in" \
             "$(($(date +%s) - start)) s as $(${as:-} id -un), umask $mask, in ${tree#"$work"/}"
    done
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
    if ! header_but Spec "$srpm_one" "$srpm" >"$1/src.diff"; then
        head -n 40 "$1/src.diff"
        echo "FAIL: the two source RPMs differ beyond the Spec tag"
        status=1
    elif ! cmp -s "$srpm_one" "$srpm"; then
        echo "the source RPMs differ in the Spec tag only (the spec as expanded, with each build's paths)"
    fi
    # At one path, on all processors and on one: the same bytes.
    if ! cmp -s "$1/all-processors.src.rpm" "$srpm"; then
        header_but None "$1/all-processors.src.rpm" "$srpm" | head -n 40 || true
        echo "FAIL: two runs at ${two#"$1"/}, on all processors and on one, give two source RPMs"
        status=1
    else
        echo "at ${two#"$1"/}, on all processors and on one: the same source RPM," \
             "$(sha256sum <"$srpm" | cut -c1-16)..."
    fi
    [ "$status" -ne 0 ] || echo "both builds give the same binary RPM"

    # rpmbuild -ta: dated as the rpm target dates its packages, from the
    # release's record, and the same files and header but for the digest of
    # the source RPM built in the same run, which records the paths, the
    # mode of quelvix.spec in it and its owner.
    epoch=$(tar -xzOf "$(ls "$one"/quelvix-*.tar.gz)" --wildcards '*/.source-date-epoch')
    bin_target=$bin_one
    built "$readme"
    bin_readme=$bin
    built "$readme_two"
    for f in "$bin_target" "$bin_readme" "$bin"; do
        time=$(rpm -qp --qf '%{BUILDTIME}' "$f")
        [ "$time" = "$epoch" ] || { echo "FAIL: ${f#"$1"/} is dated $time, not $epoch (.source-date-epoch)"; status=1; }
    done
    if ! header_but Sourcepkgid "$bin_readme" "$bin" >"$1/ta.diff"; then
        head -n 40 "$1/ta.diff"
        echo "FAIL: the binary RPMs of rpmbuild -ta at two paths, under two umasks, by two users differ beyond SOURCEPKGID"
        status=1
    else
        echo "rpmbuild -ta: dated $epoch (.source-date-epoch) as the rpm target's; at another path, under" \
             "umask 077, as $(stat -c %U "$bin"): the same binary RPM but for SOURCEPKGID" \
             "($(rpm -qp --qf '%{SOURCEPKGID}' "$bin_readme" | cut -c1-12)... and $(rpm -qp --qf '%{SOURCEPKGID}' "$bin" | cut -c1-12)...)"
    fi
    exit "$status"
    ;;

lint)
    src=$1
    trees "$2"
    built "$readme"
    readme_srpm=$srpm readme_bin=$bin
    built "$one"
    rc=$src/packaging/rpm/quelvix.rpmlintrc
    ta=$src/packaging/rpm/rpmbuild-ta.toml
    # lint WHAT RPMLINT-ARGUMENTS...: one run, which must exit 0 and report
    # nothing past the filters, a filter of the rpmlintrc that matches
    # nothing among what it reports.
    lint() {
        what=$1
        shift
        status=0
        out=$(rpmlint "$@" 2>&1) || status=$?
        echo "$out"
        [ "$status" -eq 0 ] && echo "$out" | grep -q ' 0 errors, 0 warnings' ||
            { echo "FAIL: rpmlint on $what exits $status, or reports errors or warnings"; exit 1; }
        echo "rpmlint on $what: exit status 0, no error or warning"
    }
    # The spec and the rpm preset's packages, with the shipped filters alone.
    lint "the spec and the rpm preset's packages" -r "$rc" "$src/packaging/rpm/quelvix.spec" "$srpm" "$bin"
    # The packages of rpmbuild -ta, with rpmbuild-ta.toml's filter beside
    # them; and without it, that filter's message is what is left, so it
    # is still needed.
    lint "the packages of rpmbuild -ta" -r "$rc" -c "$ta" "$readme_srpm" "$readme_bin"
    left=$(rpmlint -r "$rc" "$readme_srpm" "$readme_bin" 2>&1 | grep -E '^[^ ]+: [EW]: ' | sed 's/^[^ ]*: //' | sort -u) || true
    [ "$left" = "E: no-packager-tag" ] ||
        { echo "FAIL: without rpmbuild-ta.toml, rpmlint reports on the packages of rpmbuild -ta: $left"; exit 1; }
    echo "without rpmbuild-ta.toml, the packages of rpmbuild -ta draw only: $left"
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
    mkdir "$topdir/root"
    rpm2cpio "$topdir"/RPMS/*/quelvix-[0-9]*.rpm | (cd "$topdir/root" && cpio -id --quiet)
    for program in quelvix quelvix-probe; do
        rpm -qlp "$debuginfo" | grep -q "^/usr/lib/debug/usr/bin/$program-[0-9].*\.debug\$" ||
            { echo "FAIL: the debuginfo package holds no debug file for /usr/bin/$program"; exit 1; }
        if readelf -S "$topdir/root/usr/bin/$program" | grep -q '\.symtab'; then
            echo "FAIL: /usr/bin/$program keeps its symbol table beside a debuginfo package"
            exit 1
        fi
    done
    echo "the debuginfo package holds the programs' debug files, and the programs are stripped"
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
    for program in quelvix quelvix-probe; do
        sh "$(dirname "$0")/check-needed.sh" "$topdir/root/usr/bin/$program" ||
            { echo "FAIL: built with Fedora's flags, $program loads more than the C library"; exit 1; }
    done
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
    for program in quelvix quelvix-probe; do
        sh "$(dirname "$0")/check-needed.sh" "$root/usr/bin/$program" || status=1
    done
    # Every file the package holds, and the ones it must hold, each a
    # documentation file or the licence where rpm's queries say so.
    in_root -ql quelvix >"$2/files"
    in_root -qd quelvix >"$2/docs"
    in_root -qL quelvix >"$2/licences"
    while read -r f; do
        case $f in
            /usr/share/doc/quelvix/copyright | /usr/share/doc/quelvix/changelog.gz | \
            /usr/share/doc/quelvix/LICENSE)
                fail "the package holds $f, which belongs to the .deb or a plain install" ;;
            /usr/bin/quelvix | /usr/bin/quelvix-probe | /usr/share/man/man1/quelvix.1.gz | \
            /usr/share/man/man1/quelvix-probe.1.gz | /usr/share/doc/quelvix | \
            /usr/share/doc/quelvix/* | /usr/share/licenses/quelvix* | /usr/lib/.build-id | \
            /usr/lib/.build-id/*) ;;
            *) fail "the package holds $f, which belongs to no part of it" ;;
        esac
    done <"$2/files"
    for f in /usr/share/man/man1/quelvix.1.gz /usr/share/man/man1/quelvix-probe.1.gz \
             /usr/share/doc/quelvix/README.md /usr/share/doc/quelvix/examples/quelvix.conf \
             $(sh "$(dirname "$0")/templates.sh" | sed 's|^|/usr/share/doc/quelvix/examples/|'); do
        [ -f "$root$f" ] || fail "missing from the package: $f"
        grep -qx "$f" "$2/docs" || fail "$f is not marked as documentation"
    done
    python3 "$src/cmake/lint/check-docs.py" --installed "$src" "$root/usr/share/doc/quelvix" ||
        fail "the package's pages link to what it does not hold"
    [ "$(wc -l <"$2/licences")" -eq 1 ] || fail "the licence files are not just one: $(cat "$2/licences")"
    licence=$(cat "$2/licences")
    case $licence in
        /usr/share/licenses/quelvix*/LICENSE) cmp -s "$root$licence" "$src/LICENSE" ||
            fail "$licence is not the project's LICENSE" ;;
        *) fail "the licence is not under /usr/share/licenses: $licence" ;;
    esac
    for program in quelvix quelvix-probe; do
        [ -x "$root/usr/bin/$program" ] && [ "$(stat -c %a "$root/usr/bin/$program")" = 755 ] ||
            fail "/usr/bin/$program is not an executable with mode 755"
        gzip -t "$root/usr/share/man/man1/$program.1.gz" || fail "the manual page $program.1.gz is not a gzip file"
    done
    grep -qxF 'UserParameter=tcp.connect.ms[*],"/usr/bin/quelvix" "$1" "$2"' \
        "$root/usr/share/doc/quelvix/examples/quelvix.conf" ||
        fail "the agent snippet does not run \"/usr/bin/quelvix\""
    grep -qxF 'UserParameter=quelvix.probe[*],"/usr/bin/quelvix-probe" "$1" "$2" "$3"' \
        "$root/usr/share/doc/quelvix/examples/quelvix.conf" ||
        fail "the agent snippet does not run \"/usr/bin/quelvix-probe\""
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
    rpm -qp --qf '%{DESCRIPTION}' "$bin" | grep -qw quelvix-probe ||
        fail "the package's description does not name quelvix-probe: $(rpm -qp --qf '%{DESCRIPTION}' "$bin")"
    for program in quelvix quelvix-probe; do
        sh "$(dirname "$0")/check-hardening.sh" --binary "$root/usr/bin/$program" || status=1
    done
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
