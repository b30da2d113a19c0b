# Writes the source release OUT (quelvix-VERSION.tar.gz) from SOURCE_DIR:
# the files git tracks there (every file but build trees when there is no
# git), plus .source-date-epoch holding EPOCH, so that a build from the
# release dates its packages as a build from the commit would.
#
# The archive is reproducible: members sorted by name, owned by root, the
# same time and permissions for all, and no name or time in the gzip header.
#
# Usage: cmake -DSOURCE_DIR=... -DSTAGE=... -DOUT=... -DNAME=quelvix-VERSION
#              -DEPOCH=... -DTAR=... -DGZIP=... -P dist.cmake
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} ls-files
        WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" files "${listing}")
else()
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES false ${SOURCE_DIR}/*)
    list(FILTER files EXCLUDE REGEX "^(build|\\.git)/")
endif()

file(REMOVE_RECURSE ${STAGE})
foreach(f IN LISTS files)
    if(f STREQUAL "" OR NOT EXISTS ${SOURCE_DIR}/${f})
        continue()
    endif()
    get_filename_component(dir ${f} DIRECTORY)
    file(COPY ${SOURCE_DIR}/${f} DESTINATION ${STAGE}/${NAME}/${dir})
endforeach()
file(WRITE ${STAGE}/${NAME}/.source-date-epoch "${EPOCH}\n")

execute_process(
    COMMAND ${TAR} --sort=name --mtime=@${EPOCH} --owner=0 --group=0 --numeric-owner
        --mode=u+rw,go-w,go+r --format=gnu -cf ${STAGE}/${NAME}.tar ${NAME}
    WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GZIP} -9nf ${STAGE}/${NAME}.tar COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${STAGE}/${NAME}.tar.gz ${OUT})
message(STATUS "wrote ${OUT}")
