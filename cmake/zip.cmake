# The Windows zip: cpack -G ZIP (cmake --workflow --preset zip-windows), a flat
# folder as the Windows install rules lay it out. Its checks are
# tests/ship/check-zip.sh and check-msi-signing.sh.
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win64)
# Before packing (steps/zip-sign.cmake): the zip of an earlier build is removed, so
# that a build that fails leaves nothing under the release's name, and with
# signing set up (sign.cmake) each staged .exe is signed, as the MSI's.
# cpack's zip writer stores the builder's UID and GID; the zip is written
# again without them, so that it is the same whoever builds it
# (steps/zip-rewrite.cmake). A zip built from a work tree with changes not
# committed warns, naming them (steps/uncommitted.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/steps/zip-sign.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/steps/zip-rewrite.cmake)
string(APPEND QUELVIX_CPACK_GENERATOR_CONFIG "if(CPACK_GENERATOR STREQUAL \"ZIP\")\n"
    "    set(QUELVIX_PACKAGE \"The zip\")\n"
    "    set(QUELVIX_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")\n"
    "    include(\"${CMAKE_CURRENT_LIST_DIR}/steps/uncommitted.cmake\")\n")
foreach(arg IN LISTS QUELVIX_SIGN_ARGS)
    string(REGEX MATCH "^-D([A-Z_]+)=(.*)$" setting "${arg}")
    string(APPEND QUELVIX_CPACK_GENERATOR_CONFIG
        "    set(${CMAKE_MATCH_1} [==[${CMAKE_MATCH_2}]==])\n")
endforeach()
string(APPEND QUELVIX_CPACK_GENERATOR_CONFIG "endif()\n")
