include(GNUInstallDirs)

# The Zabbix template for active agents, made from the one for passive
# checks in the build, so that the two cannot drift apart.
set(QUELVIX_TEMPLATE ${PROJECT_SOURCE_DIR}/docs/examples/quelvix_template.yaml)
set(QUELVIX_TEMPLATE_ACTIVE ${PROJECT_BINARY_DIR}/examples/quelvix_template_active.yaml)
add_custom_command(OUTPUT ${QUELVIX_TEMPLATE_ACTIVE}
    COMMAND ${CMAKE_COMMAND} -DIN=${QUELVIX_TEMPLATE} -DOUT=${QUELVIX_TEMPLATE_ACTIVE}
        -P ${PROJECT_SOURCE_DIR}/cmake/steps/zabbix-active.cmake
    DEPENDS ${QUELVIX_TEMPLATE} ${PROJECT_SOURCE_DIR}/cmake/steps/zabbix-active.cmake
    VERBATIM)
add_custom_target(zabbix_templates ALL DEPENDS ${QUELVIX_TEMPLATE_ACTIVE})

# The pages the README links for users go beside it, in docs/ as in the
# tree, so that its links hold in an installed copy too.
set(QUELVIX_USER_PAGES ${PROJECT_SOURCE_DIR}/docs/zabbix.md ${PROJECT_SOURCE_DIR}/docs/windows.md)

if(WIN32)
    # The Windows zip is a flat folder: the program, what to read, the
    # Zabbix agent snippet with the Windows path, and the Zabbix templates.
    install(TARGETS quelvix RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION .)
    install(FILES ${QUELVIX_USER_PAGES} DESTINATION docs)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/windows/quelvix.conf
        ${QUELVIX_TEMPLATE} ${QUELVIX_TEMPLATE_ACTIVE}
        DESTINATION examples)
else()
    # The changelog and the manual page go in compressed, as Debian's policy
    # wants them; -n keeps the name and time out of the gzip header, so that
    # two builds give the same bytes.
    find_program(QUELVIX_GZIP gzip REQUIRED)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog
        ${PROJECT_BINARY_DIR}/changelog COPYONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
        COMMAND ${QUELVIX_GZIP} -9nkf ${PROJECT_BINARY_DIR}/changelog
        DEPENDS ${PROJECT_BINARY_DIR}/changelog
        VERBATIM)
    add_custom_target(compressed_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)

    install(TARGETS quelvix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # A stripped install (cmake --install --strip, and the .deb) also drops
    # the compilers' version notes, which only take room.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\"
                --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quelvix\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()")
    # The licence is in the copyright file, in Debian's machine-readable form.
    install(FILES ${PROJECT_SOURCE_DIR}/README.md
        ${PROJECT_SOURCE_DIR}/packaging/deb/copyright
        ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${QUELVIX_USER_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

    # The agent snippet and the manual page name the program and the snippet
    # where the install puts them. That is known only when the install runs
    # (cmake --install --prefix; /usr for the .deb and the RPM), so they are
    # made then, by steps/installed-docs.cmake.
    set(snippet_in ${PROJECT_SOURCE_DIR}/docs/examples/linux/quelvix.conf.in)
    set(man_in ${PROJECT_SOURCE_DIR}/docs/quelvix.1.in)
    set(bindir ${CMAKE_INSTALL_BINDIR})
    set(examples ${CMAKE_INSTALL_DOCDIR}/examples)
    set(mandir ${CMAKE_INSTALL_MANDIR})
    foreach(dir bindir examples mandir)
        if(NOT IS_ABSOLUTE "${${dir}}")
            set(${dir} "\${CMAKE_INSTALL_PREFIX}/${${dir}}")
        endif()
    endforeach()
    install(CODE "
        set(QUELVIX_PROGRAM \"${bindir}/quelvix\")
        set(QUELVIX_PROBE_PROGRAM \"${bindir}/quelvix-probe\")
        set(QUELVIX_EXAMPLES \"${examples}\")
        set(QUELVIX_MANDIR \"${mandir}\")
        set(QUELVIX_SNIPPET_IN \"${snippet_in}\")
        set(QUELVIX_MAN_IN \"${man_in}\")
        set(QUELVIX_WORK \"${PROJECT_BINARY_DIR}/installed-docs\")
        set(QUELVIX_GZIP \"${QUELVIX_GZIP}\")
        set(PROJECT_VERSION ${PROJECT_VERSION})
        include(\"${PROJECT_SOURCE_DIR}/cmake/steps/installed-docs.cmake\")")
    install(FILES ${QUELVIX_TEMPLATE} ${QUELVIX_TEMPLATE_ACTIVE}
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
    # The same two for the build tree's tests, naming the default places.
    set(QUELVIX_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/quelvix)
    set(QUELVIX_PROBE_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/quelvix-probe)
    set(QUELVIX_SNIPPET ${CMAKE_INSTALL_FULL_DOCDIR}/examples/quelvix.conf)
    set(QUELVIX_DOCS ${CMAKE_INSTALL_FULL_DOCDIR}/docs)
    configure_file(${snippet_in} ${PROJECT_BINARY_DIR}/examples/quelvix.conf @ONLY)
    configure_file(${man_in} ${PROJECT_BINARY_DIR}/quelvix.1 @ONLY)

    # Only the .deb carries the lintian override: its component is left out
    # of a plain cmake --install, and the DEB generator adds it (deb.cmake).
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quelvix
        COMPONENT deb EXCLUDE_FROM_ALL)
endif()
