# The Debian package: cpack -G DEB (cmake --workflow --preset deb). Its
# metadata is in packaging/deb/, its checks in tests/ship/check-deb.sh and
# check-lintian.sh.
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# What the .deb alone holds, in its own install component, which a plain
# install leaves out: the changelog, compressed as Debian's policy wants it
# (-n keeps the name and time out of the gzip header, so that two builds give
# the same bytes), the licence in Debian's machine-readable copyright file,
# and the lintian override.
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog ${PROJECT_BINARY_DIR}/changelog COPYONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${QUELVIX_GZIP} -9nkf ${PROJECT_BINARY_DIR}/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/changelog
    VERBATIM)
add_custom_target(deb_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quelvix
    COMPONENT deb EXCLUDE_FROM_ALL)

# The DEB generator installs what every install holds and its own component,
# not the plain install's licence file (install.cmake). Its staged files then
# get the standard permissions whatever the builder's umask
# (steps/deb-permissions.cmake).
string(APPEND QUELVIX_CPACK_GENERATOR_CONFIG
    "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
    "    find_program(QUELVIX_DPKG_SHLIBDEPS dpkg-shlibdeps)\n"
    "    find_program(QUELVIX_FILE file)\n"
    "    if(NOT QUELVIX_DPKG_SHLIBDEPS OR NOT QUELVIX_FILE)\n"
    "        message(FATAL_ERROR \"the .deb needs dpkg-shlibdeps and file (Debian: dpkg-dev file)\")\n"
    "    endif()\n"
    "    set(CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/\"\n"
    "        \"${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/\")\n"
    "    set(CPACK_PRE_BUILD_SCRIPTS \"${CMAKE_CURRENT_LIST_DIR}/steps/deb-permissions.cmake\")\n"
    "    set(CPACK_POST_BUILD_SCRIPTS \"${CMAKE_CURRENT_LIST_DIR}/steps/deb-permissions.cmake\")\n"
    "    set(QUELVIX_PACKAGE \"The .deb\")\n"
    "    set(QUELVIX_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")\n"
    "    include(\"${CMAKE_CURRENT_LIST_DIR}/steps/uncommitted.cmake\")\n"
    "endif()\n")

# A cross build packages for its target: the architecture names the package
# and tells dpkg-shlibdeps whose C library to read the dependencies from.
# Without the arm64 C library installed, dpkg-shlibdeps has no symbols to
# read them from, and the package stops there, in one line that says so.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    string(APPEND QUELVIX_CPACK_GENERATOR_CONFIG
        "if(CPACK_GENERATOR STREQUAL \"DEB\" AND NOT EXISTS /var/lib/dpkg/info/libc6:arm64.symbols)\n"
        "    message(FATAL_ERROR \"the arm64 .deb needs libc6:arm64 (Debian: dpkg --add-architecture arm64; apt-get update; apt-get install libc6:arm64)\")\n"
        "endif()\n")
endif()
