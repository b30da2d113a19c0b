# The signing itself, for the build steps that sign (msi.cmake's and
# zip-sign.cmake): included with the settings that sign.cmake's
# QUELVIX_SIGN_ARGS hands them (OSSLSIGNCODE, SETSID, SIGN_CERT, SIGN_KEY,
# SIGN_PASS_FILE, SIGN_TIMESTAMP_URL, SIGN_URL).

# Signs FILE in place with the user's certificate and key; stops the build,
# with osslsigncode's message, when it cannot, and leaves FILE unsigned.
function(quelvix_sign file)
    set(pass)
    if(SIGN_PASS_FILE)
        if(NOT EXISTS ${SIGN_PASS_FILE})
            message(FATAL_ERROR "The pass file QUELVIX_SIGN_PASS_FILE is gone: ${SIGN_PASS_FILE}")
        endif()
        set(pass -readpass ${SIGN_PASS_FILE})
    endif()
    set(timestamp)
    if(SIGN_TIMESTAMP_URL)
        set(timestamp -ts ${SIGN_TIMESTAMP_URL})
    endif()
    file(REMOVE ${file}.signed)
    execute_process(
        COMMAND ${SETSID} -w ${OSSLSIGNCODE} sign -certs ${SIGN_CERT} -key ${SIGN_KEY} ${pass}
            -h sha256 -n quelvix -i ${SIGN_URL} ${timestamp} -in ${file} -out ${file}.signed
        INPUT_FILE /dev/null
        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        file(REMOVE ${file}.signed)
        message(FATAL_ERROR "osslsigncode could not sign ${file} (status ${status}); a key "
            "with a passphrase needs QUELVIX_SIGN_PASS_FILE, holding the right one:\n${output}")
    endif()
    file(RENAME ${file}.signed ${file})
endfunction()
