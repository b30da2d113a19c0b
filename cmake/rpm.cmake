# The RPM, built by rpmbuild from the source release and the spec in it,
# packaging/rpm/quelvix.spec (cmake --workflow --preset rpm). Its checks are
# in tests/ship/check-rpm.sh.

# The rpm target: the source release, then from it the source RPM
# (rpmbuild -ts) and the binary RPM (rpmbuild -tb), under rpmbuild/ in the
# build tree (a private %_topdir, emptied first), dated as the source release
# is. The binary RPM is built in a run of its own: built in the same run as
# the source RPM (rpmbuild -ta) it would record the source RPM's digest, and
# the source RPM holds the spec as rpm expanded it, with the build's paths.
find_program(QUELVIX_RPMBUILD rpmbuild)
find_program(QUELVIX_RPM rpm)
if(NOT TARGET dist)
    return()
endif()
if(NOT QUELVIX_RPMBUILD OR NOT QUELVIX_RPM)
    add_custom_target(rpm
        COMMAND ${CMAKE_COMMAND} -E echo "the rpm target needs rpmbuild and rpm (Debian: rpm); configure again once they are installed"
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
    return()
endif()
# On a host whose own packages are not in rpm's database (Debian),
# rpmbuild would find none of the build dependencies installed.
set(QUELVIX_RPM_NODEPS "")
execute_process(COMMAND ${QUELVIX_RPM} -q --quiet rpm
    RESULT_VARIABLE rpm_status OUTPUT_QUIET ERROR_QUIET)
if(NOT rpm_status EQUAL 0)
    set(QUELVIX_RPM_NODEPS --nodeps)
endif()
set(QUELVIX_RPM_TOPDIR ${PROJECT_BINARY_DIR}/rpmbuild)
# rpm splits the release's path and %_topdir at a space: steps/rpm-path.sh
# hands them over (@DIR@) so that a build tree whose path holds one builds
# too.
set(in_build_tree sh ${CMAKE_CURRENT_LIST_DIR}/steps/rpm-path.sh ${PROJECT_BINARY_DIR}
    ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUELVIX_SOURCE_DATE_EPOCH})
set(rpmbuild_args ${QUELVIX_RPMBUILD} ${QUELVIX_RPM_NODEPS}
    --define "_topdir @DIR@/rpmbuild"
    --define "packager ${CPACK_PACKAGE_CONTACT}")
set(release @DIR@/${QUELVIX_DIST_NAME}.tar.gz)
# The source RPM records the spec as expanded, %make_build's -j with the
# number of processors among it: it records a fixed one, so that it is the
# same on any machine. It builds nothing; the binary RPM's build takes them
# all.
add_custom_target(rpm
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUELVIX_RPM_TOPDIR}
    COMMAND ${in_build_tree} sh ${CMAKE_CURRENT_LIST_DIR}/steps/as-root-owner.sh ${rpmbuild_args}
        --define "_smp_build_ncpus 1" --define "_smp_mflags -j1"
        -ts ${release}
    COMMAND ${in_build_tree} ${rpmbuild_args} -tb ${release}
    VERBATIM)
add_dependencies(rpm dist)
