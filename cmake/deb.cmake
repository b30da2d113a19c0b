# The Debian package: cpack -G DEB (cmake --workflow --preset deb). Its
# metadata is in packaging/deb/, its checks in tests/ship/check-deb.sh and
# check-lintian.sh.
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The lintian override's install component (see install.cmake) is not part
# of a plain install; the DEB generator, and it alone, installs it as well.
# Its staged files then get the standard permissions whatever the builder's
# umask (deb-permissions.cmake).
string(APPEND QUELVIX_CPACK_GENERATOR_CONFIG
    "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
    "    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/\")\n"
    "    set(CPACK_PRE_BUILD_SCRIPTS \"${CMAKE_CURRENT_LIST_DIR}/deb-permissions.cmake\")\n"
    "    set(CPACK_POST_BUILD_SCRIPTS \"${CMAKE_CURRENT_LIST_DIR}/deb-permissions.cmake\")\n"
    "endif()\n")

# A cross build packages for its target: the architecture names the package
# and tells dpkg-shlibdeps whose C library to read the dependencies from.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()
