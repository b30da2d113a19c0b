# The Windows executable, cross-compiled with mingw-w64 from this same tree as
# a nested build, and the program tests run against it under Wine.
#
# Wine runs on the Linux network stack, so this checks our Winsock code and
# what the Windows program prints, not Windows' own TCP timings.

include(ExternalProject)

find_program(QUELVIX_WINE wine REQUIRED)
find_program(QUELVIX_WINESERVER wineserver REQUIRED)

set(windows_dir ${CMAKE_CURRENT_BINARY_DIR}/mingw)
set(windows_exe ${windows_dir}/src/quelvix.exe)
set(windows_failing_malloc_exe ${windows_dir}/tests/quelvix_failing_malloc.exe)

ExternalProject_Add(quelvix_windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${windows_dir}
    CMAKE_ARGS
        --toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DBUILD_TESTING=ON
        "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror"
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${windows_exe} ${windows_failing_malloc_exe})
add_dependencies(program_tests quelvix_windows)

# A private prefix inside the build tree, made once by a fixture, with a
# wineserver kept running through the run so that each case starts fast.
set(wine_env
    WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wineprefix
    WINEARCH=win64
    WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=")

add_test(NAME windows.wine_prefix
    COMMAND ${CMAKE_COMMAND} -E env ${wine_env}
        sh ${CMAKE_CURRENT_SOURCE_DIR}/wine/start.sh ${QUELVIX_WINE} ${QUELVIX_WINESERVER})
set_tests_properties(windows.wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)

# Stops the prefix's server and waits until it has gone, so that a fixture
# run again at once (ctest --repeat) starts a new one; with no server left to
# stop, as on such a second run, there is nothing to do.
add_test(NAME windows.wine_stop
    COMMAND ${CMAKE_COMMAND} -E env ${wine_env}
        sh -c "\"$0\" -k || true; \"$0\" -w" ${QUELVIX_WINESERVER})
set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP wine)

add_test(NAME windows.imports_only_system_dlls
    COMMAND ${CMAKE_COMMAND}
        -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXE=${windows_exe}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/wine/check-imports.cmake)

set(launcher)
foreach(word env ${wine_env} ${QUELVIX_WINE})
    list(APPEND launcher --launcher ${word})
endforeach()
gtest_discover_tests(program_tests TEST_PREFIX "windows."
    EXTRA_ARGS ${launcher} --windows --binary ${windows_exe}
        --failing-malloc-binary ${windows_failing_malloc_exe}
    PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 90)

add_test(NAME windows.exe_resources
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ship/check-pe-resources.py
        ${windows_exe} ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/LICENSE)

# The .deb, the zip and the exe, each built twice from copies of the tree.
add_test(NAME windows.reproducible_packages
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship/check-reproducible.sh
        ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/reproducible)
set_tests_properties(windows.reproducible_packages PROPERTIES TIMEOUT 900)

add_test(NAME windows.zip_unpacks_and_runs
    COMMAND ${CMAKE_COMMAND} -E env ${wine_env}
        sh ${CMAKE_CURRENT_SOURCE_DIR}/ship/check-zip.sh
            ${windows_dir} ${CMAKE_CURRENT_BINARY_DIR}/zip-check ${QUELVIX_WINE})
set_tests_properties(windows.zip_unpacks_and_runs PROPERTIES FIXTURES_REQUIRED wine)

# Over the delayed link, under Wine. Wine's connect request goes through
# wineserver before the SYN leaves, and no preload can log when the program
# made it, so the checks allow 2 ms from the start reading to the SYN. The
# wait's wake-up goes through wineserver too: on two busy cores the end
# reading came up to 53 ms after the SYN-ACK, more than the 36 ms by which a
# wait for the server's FIN is late at 18 ms each way. So the wake bound is
# left to the 60 ms case, where that wait is 120 ms late and 100 ms are
# allowed.
quelvix_net_test(windows.net.accuracy.18ms accuracy:18 ${QUELVIX_WINE} ${windows_exe})
set_tests_properties(windows.net.accuracy.18ms PROPERTIES
    ENVIRONMENT "QUELVIX_NET_LEAD_MS=2;QUELVIX_NET_WAKE_MS=off")
quelvix_net_test(windows.net.accuracy.60ms accuracy:60 ${QUELVIX_WINE} ${windows_exe})
set_tests_properties(windows.net.accuracy.60ms PROPERTIES
    ENVIRONMENT "QUELVIX_NET_LEAD_MS=2;QUELVIX_NET_WAKE_MS=100")

# The MSI: built in the mingw-w64 tree, then installed, upgraded from a lower
# version, refused to that version and removed under Wine in a prefix of the
# check's own; and built again, signed, in a tree of its own. Without wixl
# and msitools there is no MSI to check, and without osslsigncode and openssl
# no signature.
find_program(QUELVIX_WIXL wixl)
find_program(QUELVIX_MSIINFO msiinfo)
find_program(QUELVIX_OSSLSIGNCODE osslsigncode)
find_program(QUELVIX_OPENSSL openssl)
if(QUELVIX_WIXL AND QUELVIX_MSIINFO)
    add_test(NAME windows.msi_builds
        COMMAND ${CMAKE_COMMAND} --build ${windows_dir} --target msi)
    set_tests_properties(windows.msi_builds PROPERTIES FIXTURES_SETUP msi)
    add_test(NAME windows.msi_installs_upgrades_and_uninstalls
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship/check-msi.sh
            ${PROJECT_SOURCE_DIR} ${windows_dir} ${PROJECT_VERSION}
            ${CMAKE_CURRENT_BINARY_DIR}/msi-check ${QUELVIX_WINE} ${QUELVIX_WINESERVER})
    set_tests_properties(windows.msi_installs_upgrades_and_uninstalls PROPERTIES
        FIXTURES_REQUIRED msi TIMEOUT 300)
    if(QUELVIX_OSSLSIGNCODE AND QUELVIX_OPENSSL)
        add_test(NAME windows.msi_signed
            COMMAND ${CMAKE_COMMAND} -E env ${wine_env}
                sh ${CMAKE_CURRENT_SOURCE_DIR}/ship/check-msi-signing.sh
                    ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION}
                    ${CMAKE_CURRENT_BINARY_DIR}/msi-signing ${QUELVIX_WINE})
        set_tests_properties(windows.msi_signed PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
    endif()
endif()
