# Style and static checks over the tree, registered with the tests: a
# formatting diff or any clang-tidy warning fails, and so does a script or
# test that stops processes by name, or a page that names a preset, a path or
# a heading that is not there. Their scripts are in lint/ beside this file.
set(QUELVIX_SUITE native)
find_program(QUELVIX_CLANG_FORMAT clang-format)
find_program(QUELVIX_CLANG_TIDY clang-tidy)
file(GLOB_RECURSE quelvix_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
    ${PROJECT_SOURCE_DIR}/fuzz/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/testbed/*.cpp)
quelvix_test(NAME lint.no_stop_by_name
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/lint/check-stop-by-name.sh ${PROJECT_SOURCE_DIR})
# No test's command holds what a ";" inside a COMMAND string leaves when
# CMake splits it there; the Windows and the arm64 suites, whose tests only
# their trees register, run the same check on them.
set(suites native)
if(QUELVIX_WINDOWS_TESTS)
    list(APPEND suites win64)
endif()
if(QUELVIX_ARM64_TESTS)
    list(APPEND suites arm64)
endif()
foreach(QUELVIX_SUITE IN LISTS suites)
    set(name lint.test_commands)
    if(NOT QUELVIX_SUITE STREQUAL "native")
        set(name ${QUELVIX_SUITE}.${name})
    endif()
    quelvix_test(NAME ${name} NEEDS program=python3@python3
        COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/lint/check-test-commands.py
            ${PROJECT_BINARY_DIR} ${CMAKE_CTEST_COMMAND})
endforeach()
set(QUELVIX_SUITE native)
# The README and the pages under docs/ name only presets, paths and headings
# that exist, and their blocks marked runnable run; the pages an install of
# this build ships link only to what it holds, or to the homepage.
quelvix_test(NAME lint.docs NEEDS program=python3@python3
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/lint/check-docs.py
        ${PROJECT_SOURCE_DIR} $<TARGET_FILE_DIR:quelvix> ${PROJECT_BINARY_DIR})
if(QUELVIX_CLANG_FORMAT)
    quelvix_test(NAME lint.format
        COMMAND ${QUELVIX_CLANG_FORMAT} --dry-run --Werror ${quelvix_sources})
else()
    quelvix_stand_in(NAME lint.format NEEDS program=clang-format@clang-format)
endif()
if(NOT QUELVIX_CLANG_TIDY AND NOT QUELVIX_SANITIZE)
    quelvix_stand_in(NAME lint.tidy NEEDS program=clang-tidy@clang-tidy)
endif()
if(QUELVIX_CLANG_TIDY AND CMAKE_EXPORT_COMPILE_COMMANDS AND NOT QUELVIX_SANITIZE)
    # Each translation unit this build compiles, with its own flags; the
    # Windows layer, and the tests' programs that only Windows runs, follow
    # below.
    set(windows_only_tests win64/agent_line.cpp win64/failing_malloc.cpp win64/wildcards.cpp)
    foreach(source IN LISTS quelvix_sources)
        file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR}/tests ${source})
        if(name IN_LIST windows_only_tests)
            continue()
        endif()
        if(source MATCHES "\\.cpp$" AND NOT source MATCHES "/(win|fuzz|bench)/")
            file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
            quelvix_test(NAME lint.tidy.${name}
                COMMAND ${QUELVIX_CLANG_TIDY} -p ${PROJECT_BINARY_DIR} --quiet ${source})
        endif()
    endforeach()

    # The Windows build's sources, the Winsock layer among them, checked as
    # the mingw-w64 build compiles them: clang for that target, the cross
    # compiler's C++ library headers, and the Windows headers clang finds for
    # the target itself.
    find_program(QUELVIX_MINGW_CXX x86_64-w64-mingw32-g++-posix)
    if(QUELVIX_MINGW_CXX)
        execute_process(COMMAND ${QUELVIX_MINGW_CXX} -xc++ -E -v -
            INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE status)
        string(REGEX MATCHALL "\n /[^\n]*/c\\+\\+[^\n]*" dirs "${search}")
        set(windows_flags -std=c++20 --target=x86_64-w64-mingw32 -nostdinc++
            -I${PROJECT_SOURCE_DIR}/src -I${PROJECT_SOURCE_DIR}/src/probe/win
            -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DQUELVIX_WAIT_SECONDS=${QUELVIX_WAIT_SECONDS})
        foreach(dir IN LISTS dirs)
            string(STRIP "${dir}" dir)
            list(APPEND windows_flags -isystem ${dir})
        endforeach()
        foreach(source main.cpp probe_main.cpp arguments.cpp report.cpp target_list.cpp
                       win/command_line.cpp win/signals.cpp
                       probe/probe.cpp probe/lookup.cpp probe/win/sockets.cpp probe/win/clock.cpp)
            quelvix_test(NAME lint.tidy.windows.src/${source}
                COMMAND ${QUELVIX_CLANG_TIDY} --quiet ${PROJECT_SOURCE_DIR}/src/${source}
                    -- ${windows_flags})
        endforeach()
        foreach(source IN LISTS windows_only_tests)
            quelvix_test(NAME lint.tidy.windows.tests/${source}
                COMMAND ${QUELVIX_CLANG_TIDY} --quiet ${PROJECT_SOURCE_DIR}/tests/${source}
                    -- ${windows_flags})
        endforeach()
    endif()
endif()
