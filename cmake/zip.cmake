# The Windows zip: cpack -G ZIP (cmake --workflow --preset mingw), a flat
# folder as the Windows install rules lay it out. Its check is
# tests/ship/check-zip.sh.
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win64)
# cpack's zip writer stores the builder's UID and GID; the zip is written
# again without them, so that it is the same whoever builds it.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/zip-rewrite.cmake)
