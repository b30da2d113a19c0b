# Two builds of one commit give the same bytes, wherever and whenever they run.
#
# QUELVIX_SOURCE_DATE_EPOCH is the time that stands for "when this was made"
# in every archive and package: SOURCE_DATE_EPOCH when the caller sets it, else
# the last commit's time, else the time a source release recorded in
# .source-date-epoch, else a fixed date, with a warning that says so.
include(${CMAKE_CURRENT_LIST_DIR}/git.cmake)

set(QUELVIX_SOURCE_DATE_EPOCH_FROM_ENV OFF)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(QUELVIX_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
    set(QUELVIX_SOURCE_DATE_EPOCH_FROM_ENV ON)
else()
    quelvix_git_tree(QUELVIX_GIT_TOP ${PROJECT_SOURCE_DIR})
    if(QUELVIX_GIT_TOP)
        quelvix_git(${QUELVIX_GIT_TOP} QUELVIX_SOURCE_DATE_EPOCH log -1 --format=%ct)
    endif()
    if(NOT QUELVIX_SOURCE_DATE_EPOCH AND EXISTS ${PROJECT_SOURCE_DIR}/.source-date-epoch)
        file(STRINGS ${PROJECT_SOURCE_DIR}/.source-date-epoch QUELVIX_SOURCE_DATE_EPOCH LIMIT_COUNT 1)
    endif()
    if(NOT QUELVIX_SOURCE_DATE_EPOCH)
        set(QUELVIX_SOURCE_DATE_EPOCH 1766016000)
        message(WARNING "Neither git nor a source release's .source-date-epoch dates this "
            "build: the packages are dated 2025-12-18 00:00:00 UTC "
            "(SOURCE_DATE_EPOCH=${QUELVIX_SOURCE_DATE_EPOCH}). Set SOURCE_DATE_EPOCH to date them.")
    endif()
endif()
if(NOT QUELVIX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a count of seconds: ${QUELVIX_SOURCE_DATE_EPOCH}")
endif()
# string(TIMESTAMP) and the tools that cpack runs read it from here.
set(ENV{SOURCE_DATE_EPOCH} ${QUELVIX_SOURCE_DATE_EPOCH})

# No build path in what the compiler writes.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options(
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
        -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()
