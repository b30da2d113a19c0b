# Writes the source release OUT (quelvix-VERSION.tar.gz) from SOURCE_DIR,
# plus .source-date-epoch, so that a build from the release dates its
# packages as a build from the commit would.
#
# In a git work tree the release is the last commit, exactly as committed
# (git archive HEAD), and is dated by that commit unless the caller set
# SOURCE_DATE_EPOCH (EPOCH_FROM_ENV): changes not committed are left out,
# and a warning names them, new files that git does not ignore among them.
# Without git it is every file but build trees, dated EPOCH.
#
# The archive is reproducible: members sorted by name, owned by root, the
# same time for all, and the same permissions whatever the umask of whoever
# checked out or built (rwxr-xr-x for folders and programs, rw-r--r-- for
# the rest), with no name or time in the gzip header.
#
# Usage: cmake -DSOURCE_DIR=... -DSTAGE=... -DOUT=... -DNAME=quelvix-VERSION
#              -DEPOCH=... -DEPOCH_FROM_ENV=ON|OFF -DTAR=... -DGZIP=... -P steps/dist.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../git.cmake)

file(REMOVE_RECURSE ${STAGE})
file(REMOVE ${OUT})
file(MAKE_DIRECTORY ${STAGE}/${NAME})

quelvix_git_tree(top ${SOURCE_DIR})
if(top)
    quelvix_git(${top} commit rev-parse --verify HEAD^{commit})
    if(NOT EPOCH_FROM_ENV)
        quelvix_git(${top} EPOCH log -1 --format=%ct ${commit})
    endif()
    quelvix_git(${top} changes status --porcelain --untracked-files=all)
    if(changes)
        # Indented, message() prints git's lines as they are.
        string(REPLACE "\n" "\n  " changes "  ${changes}")
        message(WARNING "The source release is the last commit, ${commit}, as committed. "
            "These changes are not committed, so they are not in it:\n${changes}")
    endif()
    execute_process(
        COMMAND ${QUELVIX_GIT} -c safe.directory=${top} -C ${top} archive --format=tar ${commit}
        COMMAND ${TAR} -xf - -C ${STAGE}/${NAME}
        RESULTS_VARIABLE statuses ERROR_VARIABLE error)
    if(NOT statuses STREQUAL "0;0")
        message(FATAL_ERROR "git archive ${commit} | tar -x failed (${statuses}):\n${error}")
    endif()
else()
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES false ${SOURCE_DIR}/*)
    list(FILTER files EXCLUDE REGEX "^(build|\\.git)/")
    foreach(f IN LISTS files)
        get_filename_component(dir ${f} DIRECTORY)
        file(COPY ${SOURCE_DIR}/${f} DESTINATION ${STAGE}/${NAME}/${dir})
    endforeach()
endif()
file(WRITE ${STAGE}/${NAME}/.source-date-epoch "${EPOCH}\n")

execute_process(
    COMMAND ${TAR} --sort=name --mtime=@${EPOCH} --owner=0 --group=0 --numeric-owner
        --mode=u=rwX,go=rX --format=gnu -cf ${STAGE}/${NAME}.tar ${NAME}
    WORKING_DIRECTORY ${STAGE} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GZIP} -9nf ${STAGE}/${NAME}.tar COMMAND_ERROR_IS_FATAL ANY)
# rw-r--r-- whatever the umask: a source RPM records the mode of the
# release it packs.
file(CHMOD ${STAGE}/${NAME}.tar.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(RENAME ${STAGE}/${NAME}.tar.gz ${OUT})
message(STATUS "wrote ${OUT}")
