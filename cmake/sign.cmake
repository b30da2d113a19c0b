# Authenticode signing of the Windows build with osslsigncode: each .exe in
# the zip and in the MSI, and the MSI itself. Given a certificate and its key
# (QUELVIX_SIGN_CERT, QUELVIX_SIGN_KEY), both packages are signed. Only the
# paths are kept; osslsigncode reads the key, and a passphrase for it, from
# where the user keeps them.
#
# This defines the settings and sets QUELVIX_SIGN_ARGS to the -D arguments
# that hand them to a build step; steps/sign.cmake signs, in the build steps.

set(QUELVIX_SIGN_CERT "" CACHE FILEPATH
    "Certificate (PEM, with its chain) to sign the programs and the MSI with; unsigned when empty")
set(QUELVIX_SIGN_KEY "" CACHE FILEPATH "The certificate's private key (PEM or DER)")
set(QUELVIX_SIGN_PASS_FILE "" CACHE FILEPATH
    "A file holding the key's passphrase, when the key has one")
set(QUELVIX_SIGN_TIMESTAMP_URL "" CACHE STRING
    "An RFC 3161 time-stamping server to countersign the signatures (none when empty)")

set(QUELVIX_SIGN_ARGS)
if(QUELVIX_SIGN_CERT OR QUELVIX_SIGN_KEY)
    if(NOT QUELVIX_SIGN_CERT OR NOT QUELVIX_SIGN_KEY)
        message(FATAL_ERROR "Signing needs both QUELVIX_SIGN_CERT and QUELVIX_SIGN_KEY")
    endif()
    foreach(path IN ITEMS ${QUELVIX_SIGN_CERT} ${QUELVIX_SIGN_KEY} ${QUELVIX_SIGN_PASS_FILE})
        if(NOT IS_ABSOLUTE ${path} OR NOT EXISTS ${path})
            message(FATAL_ERROR "Not an absolute path to an existing file: ${path}")
        endif()
    endforeach()
    find_program(QUELVIX_OSSLSIGNCODE osslsigncode REQUIRED)
    # osslsigncode asks for a passphrase on the terminal when the pass
    # file is missing or wrong, and the build would wait there: it runs
    # in a session of its own, with no terminal, and fails instead.
    find_program(QUELVIX_SETSID setsid REQUIRED)
    set(QUELVIX_SIGN_ARGS
        -DOSSLSIGNCODE=${QUELVIX_OSSLSIGNCODE} -DSETSID=${QUELVIX_SETSID}
        -DSIGN_CERT=${QUELVIX_SIGN_CERT} -DSIGN_KEY=${QUELVIX_SIGN_KEY}
        -DSIGN_PASS_FILE=${QUELVIX_SIGN_PASS_FILE}
        -DSIGN_TIMESTAMP_URL=${QUELVIX_SIGN_TIMESTAMP_URL}
        -DSIGN_URL=${PROJECT_HOMEPAGE_URL})
endif()
