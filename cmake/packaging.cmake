# What every package shares; each package target's own rules are in a file of
# its own beside this one: deb.cmake (cpack -G DEB on Linux), zip.cmake
# (cpack -G ZIP for the Windows build), msi.cmake (wixl, the Windows
# build's msi target), what those two share for signing (sign.cmake),
# dist.cmake (the source release) and rpm.cmake (rpmbuild on the source
# release, on Linux). What they run while building or packaging, rather than
# while configuring, is in steps/.
include(${CMAKE_CURRENT_LIST_DIR}/release-metadata.cmake)

set(CPACK_PACKAGE_NAME quelvix)
set(CPACK_PACKAGE_VENDOR "quelvix developers")
set(CPACK_PACKAGE_CONTACT "quelvix maintainers <maintainers@quelvix.example>")
# The one homepage, from project(): the .deb's Homepage, the MSI's help link,
# the signatures' link; the RPM spec spells it out (release-metadata.cmake).
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The .deb's Description and the MSI's comments; quelvix.spec's
# %description says the same.
set(CPACK_PACKAGE_DESCRIPTION
    "quelvix makes one TCP connection attempt to a host and port and prints how
many milliseconds the handshake took, or 0 when nothing was measured, for
monitoring agents and scripts. quelvix-probe, its JSON twin for monitoring
systems, makes the same attempt and prints its outcome and times as one JSON
line.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/zip.cmake)
    include(${CMAKE_CURRENT_LIST_DIR}/msi.cmake)
else()
    include(${CMAKE_CURRENT_LIST_DIR}/deb.cmake)
endif()

# cpack runs later, in a process of its own: hand it the same time for the
# archive members' dates, unless its caller sets one. cpack reads this file
# once for each generator, with CPACK_GENERATOR set, so a package target's
# file above may add settings of its own generator in
# QUELVIX_CPACK_GENERATOR_CONFIG.
file(WRITE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake
    "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
    "    set(ENV{SOURCE_DATE_EPOCH} ${QUELVIX_SOURCE_DATE_EPOCH})\n"
    "endif()\n"
    "${QUELVIX_CPACK_GENERATOR_CONFIG}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)

include(${CMAKE_CURRENT_LIST_DIR}/dist.cmake)

if(NOT WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/rpm.cmake)
endif()
