# Run by the install (install(CODE) in install.cmake): writes the Zabbix agent
# snippet and the manual page for where this install puts things, and
# installs them. QUELVIX_PROGRAM and QUELVIX_PROBE_PROGRAM are the programs'
# installed paths (one folder, so the check below covers both),
# QUELVIX_EXAMPLES and QUELVIX_MANDIR the folders (without DESTDIR), and
# QUELVIX_WORK a folder of the build tree to write them in, a folder of its
# own for each destination, as installs may run side by side.
#
# The snippet hands the program's path to a shell inside double quotes, and
# the agent reads $ followed by a digit as a key parameter, so a path with a
# double quote, $, a backquote, a backslash or a line break cannot be written
# there as it is: such an install stops.
if(QUELVIX_PROGRAM MATCHES "[\"$`\\\n]")
    message(FATAL_ERROR "Cannot install under ${CMAKE_INSTALL_PREFIX}: the Zabbix agent "
        "snippet names the program in double quotes for a shell, which would not read "
        "${QUELVIX_PROGRAM} as it is. Choose a prefix without \", $, `, \\ or a line break.")
endif()
set(QUELVIX_SNIPPET "${QUELVIX_EXAMPLES}/quelvix.conf")
# The pages beside the README, which the manual page refers to.
get_filename_component(QUELVIX_DOCS "${QUELVIX_EXAMPLES}" DIRECTORY)
string(APPEND QUELVIX_DOCS "/docs")

string(MD5 key "$ENV{DESTDIR}${QUELVIX_EXAMPLES}")
set(dir "${QUELVIX_WORK}/${key}")
configure_file("${QUELVIX_SNIPPET_IN}" "${dir}/quelvix.conf" @ONLY)
configure_file("${QUELVIX_MAN_IN}" "${dir}/quelvix.1" @ONLY)
# -n keeps the name and time out of the gzip header.
execute_process(COMMAND "${QUELVIX_GZIP}" -9n -c "${dir}/quelvix.1"
    OUTPUT_FILE "${dir}/quelvix.1.gz" COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL DESTINATION "${QUELVIX_EXAMPLES}" TYPE FILE FILES "${dir}/quelvix.conf")
file(INSTALL DESTINATION "${QUELVIX_MANDIR}/man1" TYPE FILE FILES "${dir}/quelvix.1.gz")
