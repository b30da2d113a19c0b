# Run by cpack after it has staged the zip's files and before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): removes the zip of an earlier build, and signs
# each staged .exe when signing is set up (SIGN_CERT and the rest, from
# the project's CPack configuration), so that the zip's programs carry the
# same signature as the MSI's.
file(REMOVE ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip)
if(SIGN_CERT)
    include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
    file(GLOB_RECURSE programs ${CPACK_TEMPORARY_DIRECTORY}/*.exe)
    if(NOT programs)
        message(FATAL_ERROR "No .exe staged in ${CPACK_TEMPORARY_DIRECTORY} to sign")
    endif()
    foreach(program IN LISTS programs)
        quelvix_sign(${program})
    endforeach()
endif()
