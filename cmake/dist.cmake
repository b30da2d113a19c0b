# The source release, quelvix-VERSION.tar.gz: the dist target (cmake
# --workflow --preset dist), made by steps/dist.cmake. Its check is
# tests/ship/check-dist.sh.
find_program(QUELVIX_TAR tar)
find_program(QUELVIX_GZIP gzip)
if(QUELVIX_TAR AND QUELVIX_GZIP)
    set(QUELVIX_DIST_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
    add_custom_target(dist
        COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DSTAGE=${PROJECT_BINARY_DIR}/dist-stage
            -DOUT=${PROJECT_BINARY_DIR}/${QUELVIX_DIST_NAME}.tar.gz -DNAME=${QUELVIX_DIST_NAME}
            -DEPOCH=${QUELVIX_SOURCE_DATE_EPOCH} -DEPOCH_FROM_ENV=${QUELVIX_SOURCE_DATE_EPOCH_FROM_ENV}
            -DTAR=${QUELVIX_TAR} -DGZIP=${QUELVIX_GZIP}
            -P ${CMAKE_CURRENT_LIST_DIR}/steps/dist.cmake
        VERBATIM)
endif()
