# Run by the install (install(CODE) in install.cmake), twice:
#
# - QUELVIX_STEP check, before anything is installed: stops the install when
#   the snippet could not name the programs where it puts them, so that a
#   refused install writes nothing;
# - QUELVIX_STEP install: writes the Zabbix agent snippet and the manual
#   pages for where this install puts things, and installs them.
#
# QUELVIX_BINDIR, QUELVIX_EXAMPLES and QUELVIX_MANDIR are the folders (without
# DESTDIR), QUELVIX_PAGES_IN the manual pages' sources (PAGE.1.in), and
# QUELVIX_WORK a folder of the build tree to write them in, a folder of its
# own for each destination, as installs may run side by side.
set(QUELVIX_PROGRAM "${QUELVIX_BINDIR}/quelvix")
set(QUELVIX_PROBE_PROGRAM "${QUELVIX_BINDIR}/quelvix-probe")

if(QUELVIX_STEP STREQUAL "check")
    # The snippet and the pages name the programs and the snippet by their
    # full paths, which a relative prefix does not give.
    foreach(dir IN ITEMS "${QUELVIX_BINDIR}" "${QUELVIX_EXAMPLES}")
        if(NOT IS_ABSOLUTE "${dir}")
            message(FATAL_ERROR "Cannot install under ${CMAKE_INSTALL_PREFIX}: not an absolute path")
        endif()
    endforeach()
    # The snippet hands the program's path to a shell inside double quotes,
    # and the agent reads $ followed by a digit as a key parameter, so a path
    # with a double quote, $, a backquote, a backslash or a line break cannot
    # be written there as it is.
    if(QUELVIX_BINDIR MATCHES "[\"$`\\\n]")
        message(FATAL_ERROR "Cannot install under ${CMAKE_INSTALL_PREFIX}: the Zabbix agent "
            "snippet names the program in double quotes for a shell, which would not read "
            "${QUELVIX_PROGRAM} as it is. Choose a prefix without \", $, `, \\ or a line break.")
    endif()
    return()
endif()

set(QUELVIX_SNIPPET "${QUELVIX_EXAMPLES}/quelvix.conf")
# The pages beside the README, which the manual pages refer to.
get_filename_component(QUELVIX_DOCS "${QUELVIX_EXAMPLES}" DIRECTORY)
string(APPEND QUELVIX_DOCS "/docs")

string(MD5 key "$ENV{DESTDIR}${QUELVIX_EXAMPLES}")
set(dir "${QUELVIX_WORK}/${key}")
configure_file("${QUELVIX_SNIPPET_IN}" "${dir}/quelvix.conf" @ONLY)
file(INSTALL DESTINATION "${QUELVIX_EXAMPLES}" TYPE FILE FILES "${dir}/quelvix.conf")
include("${CMAKE_CURRENT_LIST_DIR}/roff-paths.cmake")
quelvix_roff_paths(QUELVIX_PROGRAM QUELVIX_PROBE_PROGRAM QUELVIX_SNIPPET QUELVIX_DOCS)
foreach(page_in IN LISTS QUELVIX_PAGES_IN)
    get_filename_component(page "${page_in}" NAME_WLE)
    configure_file("${page_in}" "${dir}/${page}" @ONLY)
    # -n keeps the name and time out of the gzip header.
    execute_process(COMMAND "${QUELVIX_GZIP}" -9n -c "${dir}/${page}"
        OUTPUT_FILE "${dir}/${page}.gz" COMMAND_ERROR_IS_FATAL ANY)
    file(INSTALL DESTINATION "${QUELVIX_MANDIR}/man1" TYPE FILE FILES "${dir}/${page}.gz")
endforeach()
