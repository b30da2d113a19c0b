# The hardening a distribution would build with, for the ELF builds:
# fortified libc calls, stack protection, control-flow protection, a
# position-independent executable and a read-only relocation table resolved
# at start.
option(QUELVIX_HARDENING "Build the program with distribution hardening" OFF)

add_library(quelvix_hardening INTERFACE)

if(QUELVIX_HARDENING AND NOT WIN32)
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    target_compile_options(quelvix_hardening INTERFACE
        -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3
        -fstack-protector-strong
        -fstack-clash-protection)
    # Control-flow protection is the processor's own: CET on x86-64, branch
    # target identification and return-address signing on arm64.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        target_compile_options(quelvix_hardening INTERFACE -mbranch-protection=standard)
    else()
        target_compile_options(quelvix_hardening INTERFACE -fcf-protection)
    endif()
    target_link_options(quelvix_hardening INTERFACE -Wl,-z,relro,-z,now)
endif()
