# Two builds of one commit give the same bytes, wherever and whenever they run.
#
# QUELVIX_SOURCE_DATE_EPOCH is the time that stands for "when this was made"
# in every archive and package: SOURCE_DATE_EPOCH when the caller sets it, else
# the last commit's time, else the time a source release recorded in
# .source-date-epoch, else a fixed date.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(QUELVIX_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE QUELVIX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
    endif()
    if(NOT QUELVIX_SOURCE_DATE_EPOCH AND EXISTS ${PROJECT_SOURCE_DIR}/.source-date-epoch)
        file(STRINGS ${PROJECT_SOURCE_DIR}/.source-date-epoch QUELVIX_SOURCE_DATE_EPOCH LIMIT_COUNT 1)
    endif()
    if(NOT QUELVIX_SOURCE_DATE_EPOCH)
        set(QUELVIX_SOURCE_DATE_EPOCH 1766016000)  # 2025-12-18, before the first release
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
