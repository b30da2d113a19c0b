# Warnings as errors over the C++ this project compiles (its own code and its
# tests), where the build asks for them: the dev, asan, windows and arm64
# presets do, through their hidden base preset "strict", and the nested
# Windows and arm64 builds they make are handed the same setting.
option(QUELVIX_WERROR "Build C++ with -Wall -Wextra -Wpedantic -Werror" OFF)

if(QUELVIX_WERROR AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(warnings -Wall -Wextra -Wpedantic -Werror)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${warnings}>")
endif()
