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
if(QUELVIX_RPMBUILD AND QUELVIX_RPM AND TARGET dist)
    # On a host whose own packages are not in rpm's database (Debian),
    # rpmbuild would find none of the build dependencies installed.
    set(QUELVIX_RPM_NODEPS "")
    execute_process(COMMAND ${QUELVIX_RPM} -q --quiet rpm
        RESULT_VARIABLE rpm_status OUTPUT_QUIET ERROR_QUIET)
    if(NOT rpm_status EQUAL 0)
        set(QUELVIX_RPM_NODEPS --nodeps)
    endif()
    set(QUELVIX_RPM_TOPDIR ${PROJECT_BINARY_DIR}/rpmbuild)
    set(rpmbuild_command ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUELVIX_SOURCE_DATE_EPOCH}
        ${QUELVIX_RPMBUILD} ${QUELVIX_RPM_NODEPS}
        --define "_topdir ${QUELVIX_RPM_TOPDIR}"
        --define "packager ${CPACK_PACKAGE_CONTACT}")
    set(rpm_tarball ${PROJECT_BINARY_DIR}/${QUELVIX_DIST_NAME}.tar.gz)
    add_custom_target(rpm
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUELVIX_RPM_TOPDIR}
        COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/as-root-owner.sh ${rpmbuild_command} -ts ${rpm_tarball}
        COMMAND ${rpmbuild_command} -tb ${rpm_tarball}
        VERBATIM)
    add_dependencies(rpm dist)
endif()
