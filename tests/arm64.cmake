# quelvix for arm64 Linux, cross-compiled with g++-aarch64-linux-gnu from this
# same tree as a nested build, and tested under qemu-user: the port table
# cross-built and run through the toolchain file's emulator, the program table
# run from here against the arm64 program, and the arm64 .deb.
#
# The program tests' driver stays native: qemu-user 7.2 (Debian 12) never
# finishes a fork() of an emulated process, so an arm64 driver could start
# nothing. Only quelvix runs emulated, as quelvix.exe runs under Wine.

include(ExternalProject)

find_program(QUELVIX_AARCH64_CXX aarch64-linux-gnu-g++ REQUIRED)
find_program(QUELVIX_QEMU_AARCH64 qemu-aarch64 REQUIRED)
# The emulator cmake/aarch64-linux-gnu.cmake sets for the nested build.
set(arm64_emulator ${QUELVIX_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)

set(arm64_dir ${CMAKE_CURRENT_BINARY_DIR}/arm64)
set(arm64_program ${arm64_dir}/src/quelvix)
set(arm64_preload ${arm64_dir}/tests/libfailing_malloc.so)

ExternalProject_Add(quelvix_arm64
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${arm64_dir}
    CMAKE_ARGS
        --toolchain ${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
        -DCMAKE_BUILD_TYPE=Release
        -DQUELVIX_HARDENING=ON
        "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror"
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${arm64_program} ${arm64_preload})
add_dependencies(program_tests quelvix_arm64)

# The port table: the nested build registers it through its emulator.
add_test(NAME arm64.port_table
    COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${arm64_dir} --output-on-failure)

set(launcher)
foreach(word IN LISTS arm64_emulator)
    list(APPEND launcher --launcher ${word})
endforeach()
gtest_discover_tests(program_tests TEST_PREFIX "arm64."
    EXTRA_ARGS ${launcher} --emulated --preload ${arm64_preload} --binary ${arm64_program}
    PROPERTIES TIMEOUT 90)

# The arm64 .deb: installed and run under the emulator, lintian-clean, the
# same glibc floor, and byte-identical from two builds.
add_test(NAME arm64.ship.deb_installs_and_runs
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship/check-deb.sh
        ${arm64_dir} ${CMAKE_CURRENT_BINARY_DIR}/arm64-deb-check ${arm64_emulator})
add_test(NAME arm64.ship.deb_needs_only_libc
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship/check-libc-needs.sh
        ${arm64_dir} ${CMAKE_CURRENT_BINARY_DIR}/arm64-libc-needs-check)
if(QUELVIX_LINTIAN)
    add_test(NAME arm64.ship.deb_lintian_clean
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship/check-lintian.sh
            ${arm64_dir} ${CMAKE_CURRENT_BINARY_DIR}/arm64-lintian-check)
    set_tests_properties(arm64.ship.deb_lintian_clean PROPERTIES TIMEOUT 300)
endif()
add_test(NAME arm64.ship.reproducible_deb
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/ship/check-reproducible.sh
        ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/arm64-reproducible
        deb-arm64:build/release-arm64/quelvix_*_arm64.deb)
set_tests_properties(arm64.ship.reproducible_deb PROPERTIES TIMEOUT 900)
