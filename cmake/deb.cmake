# The Debian package: cpack -G DEB (cmake --workflow --preset deb). Its
# metadata is in packaging/deb/, its checks in tests/ship/check-deb.sh and
# check-lintian.sh.
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The lintian override's install component (see install.cmake) is not part
# of a plain install; the DEB generator, and it alone, installs it as well.
string(APPEND QUELVIX_CPACK_GENERATOR_CONFIG
    "if(CPACK_GENERATOR STREQUAL \"DEB\")\n"
    "    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/\")\n"
    "endif()\n")
