# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu.
# Programs built for the target run under qemu-user, which finds the target's
# loader and C library in the cross packages' root (package qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
include(${CMAKE_CURRENT_LIST_DIR}/cross-compiler.cmake)
quelvix_cross_compiler(${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER} g++-aarch64-linux-gnu)

find_program(QUELVIX_QEMU_AARCH64 qemu-aarch64)
if(QUELVIX_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELVIX_QEMU_AARCH64} -L /usr/${triple})
endif()

# The cross packages' root, and the system root, where multiarch arm64
# packages (libgtest-dev:arm64) put their files under lib/${triple}.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
