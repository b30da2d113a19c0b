# quelvix_cross_compiler(CXX WHAT PACKAGE), for the toolchain files: stops the
# configure when the cross compiler CXX is not installed, in one line that
# names WHAT is missing and the Debian PACKAGE that has it. CMake would go on
# to look for the build program and the compiler after a toolchain file's
# error and report each as not found; the build program is looked up here
# first, so that this line is the one error.
function(quelvix_cross_compiler cxx what package)
    string(MAKE_C_IDENTIFIER "QUELVIX_${cxx}" var)
    find_program(${var} ${cxx})
    if(${var})
        return()
    endif()
    if(CMAKE_GENERATOR MATCHES "Ninja")
        find_program(CMAKE_MAKE_PROGRAM NAMES ninja-build ninja samu)
    elseif(CMAKE_GENERATOR MATCHES "Makefiles")
        find_program(CMAKE_MAKE_PROGRAM NAMES gmake make)
    endif()
    message(FATAL_ERROR "quelvix: no ${what} (Debian: ${package})")
endfunction()
