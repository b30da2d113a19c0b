include(GNUInstallDirs)

# What every install holds, on every platform and in every package. The .deb
# adds its own files (deb.cmake); a plain install adds the licence, which
# each package carries in its own format instead.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME program)

# The programs, quelvix and the same probe for monitoring systems.
set(QUELVIX_PROGRAMS quelvix quelvix-probe)

# The Zabbix templates that ship, one a line in docs/examples/templates.list.
# One that the list says is made "from" another is made from it in the build
# (steps/zabbix-active.cmake), under the names the list gives it, so that
# the two cannot drift apart.
set(templates_list ${PROJECT_SOURCE_DIR}/docs/examples/templates.list)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${templates_list})
file(STRINGS ${templates_list} lines REGEX "^[^#]")
set(QUELVIX_TEMPLATES)
set(made)
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ \t]+)[ \t]+from[ \t]+([^ \t]+)[ \t]+as[ \t]+'([^']+)'[ \t]+named[ \t]+'([^']+)'$")
        set(out ${PROJECT_BINARY_DIR}/examples/${CMAKE_MATCH_1})
        set(in ${PROJECT_SOURCE_DIR}/docs/examples/${CMAKE_MATCH_2})
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out}
                -DTEMPLATE=${CMAKE_MATCH_3} -DNAME=${CMAKE_MATCH_4}
                -P ${PROJECT_SOURCE_DIR}/cmake/steps/zabbix-active.cmake
            DEPENDS ${in} ${PROJECT_SOURCE_DIR}/cmake/steps/zabbix-active.cmake
            VERBATIM)
        list(APPEND made ${out})
        list(APPEND QUELVIX_TEMPLATES ${out})
    elseif(line MATCHES "^([^ \t]+)$")
        list(APPEND QUELVIX_TEMPLATES ${PROJECT_SOURCE_DIR}/docs/examples/${line})
    elseif(NOT line MATCHES "^[ \t]*$")
        message(FATAL_ERROR "docs/examples/templates.list: "
            "not FILE, nor FILE from SOURCE as 'TEMPLATE' named 'NAME': ${line}")
    endif()
endforeach()
add_custom_target(zabbix_templates ALL DEPENDS ${made})

# The pages an install holds: the README and every page it links, and what
# those link, in the tree's own layout, so that each link holds in an
# installed copy (lint.docs checks that on an install).
set(QUELVIX_PAGES_TOP ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/DEVELOPERS.md)
set(QUELVIX_PAGES)
foreach(page zabbix windows packaging benchmarks development zabbix-capacity)
    list(APPEND QUELVIX_PAGES ${PROJECT_SOURCE_DIR}/docs/${page}.md)
endforeach()

if(WIN32)
    # The Windows zip is a flat folder: the programs, what to read, the
    # licence, the Zabbix agent snippet with the Windows path, and the Zabbix
    # templates.
    install(TARGETS ${QUELVIX_PROGRAMS} RUNTIME DESTINATION .)
    install(FILES ${QUELVIX_PAGES_TOP} ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
    install(FILES ${QUELVIX_PAGES} DESTINATION docs)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/windows/quelvix.conf ${QUELVIX_TEMPLATES}
        DESTINATION examples)
    return()
endif()

find_program(QUELVIX_GZIP gzip REQUIRED)
set(snippet_in ${PROJECT_SOURCE_DIR}/docs/examples/linux/quelvix.conf.in)
set(pages_in ${PROJECT_SOURCE_DIR}/docs/quelvix.1.in ${PROJECT_SOURCE_DIR}/docs/quelvix-probe.1.in)
set(bindir ${CMAKE_INSTALL_BINDIR})
set(examples ${CMAKE_INSTALL_DOCDIR}/examples)
set(mandir ${CMAKE_INSTALL_MANDIR})
foreach(dir bindir examples mandir)
    if(NOT IS_ABSOLUTE "${${dir}}")
        set(${dir} "\${CMAKE_INSTALL_PREFIX}/${${dir}}")
    endif()
endforeach()
# The agent snippet and the manual pages name the programs and the snippet
# where the install puts them. That is known only when the install runs
# (cmake --install --prefix; /usr for the .deb and the RPM), so they are made
# then, by steps/installed-docs.cmake, which first refuses a prefix that the
# snippet cannot name: this runs before any other rule, so that a refused
# install writes nothing.
install(CODE "
    set(QUELVIX_BINDIR \"${bindir}\")
    set(QUELVIX_EXAMPLES \"${examples}\")
    set(QUELVIX_MANDIR \"${mandir}\")
    set(QUELVIX_SNIPPET_IN \"${snippet_in}\")
    set(QUELVIX_PAGES_IN \"${pages_in}\")
    set(QUELVIX_WORK \"${PROJECT_BINARY_DIR}/installed-docs\")
    set(QUELVIX_GZIP \"${QUELVIX_GZIP}\")
    set(PROJECT_VERSION ${PROJECT_VERSION})
    set(QUELVIX_STEP check)
    include(\"${PROJECT_SOURCE_DIR}/cmake/steps/installed-docs.cmake\")")

install(TARGETS ${QUELVIX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cmake --install --strip, and the .deb) also drops the
# compilers' version notes, which only take room.
foreach(program IN LISTS QUELVIX_PROGRAMS)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\"
                --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()")
endforeach()
install(FILES ${QUELVIX_PAGES_TOP} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${QUELVIX_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${QUELVIX_TEMPLATES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(CODE "
    set(QUELVIX_STEP install)
    include(\"${PROJECT_SOURCE_DIR}/cmake/steps/installed-docs.cmake\")")
# A plain install carries the licence as the file it is. The .deb carries it
# in its copyright file and the RPM as its %license, so neither takes this
# component (deb.cmake; quelvix.spec installs the program component alone).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)

# The snippet and the pages for the build tree's tests, naming the default
# places.
set(QUELVIX_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/quelvix)
set(QUELVIX_PROBE_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/quelvix-probe)
set(QUELVIX_SNIPPET ${CMAKE_INSTALL_FULL_DOCDIR}/examples/quelvix.conf)
set(QUELVIX_DOCS ${CMAKE_INSTALL_FULL_DOCDIR}/docs)
configure_file(${snippet_in} ${PROJECT_BINARY_DIR}/examples/quelvix.conf @ONLY)
include(${PROJECT_SOURCE_DIR}/cmake/steps/roff-paths.cmake)
quelvix_roff_paths(QUELVIX_PROGRAM QUELVIX_PROBE_PROGRAM QUELVIX_SNIPPET QUELVIX_DOCS)
foreach(page_in IN LISTS pages_in)
    get_filename_component(page ${page_in} NAME_WLE)
    configure_file(${page_in} ${PROJECT_BINARY_DIR}/${page} @ONLY)
endforeach()
