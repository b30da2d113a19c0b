# AddressSanitizer and UndefinedBehaviorSanitizer over everything built here,
# the program and the tests alike; any report ends the process with an error.
option(QUELVIX_SANITIZE "Build everything with ASan and UBSan" OFF)

if(QUELVIX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
