include(GNUInstallDirs)

if(WIN32)
    # The Windows zip is a flat folder: the program, what to read, the
    # Zabbix agent snippet with the Windows path, and the Zabbix template.
    install(TARGETS quelvix RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/windows/quelvix.conf
        ${PROJECT_SOURCE_DIR}/docs/examples/quelvix_template.yaml
        DESTINATION examples)
else()
    # The manual page and the changelog go in compressed, as Debian's policy
    # wants them; -n keeps the name and time out of the gzip header, so that
    # two builds give the same bytes.
    find_program(QUELVIX_GZIP gzip REQUIRED)
    configure_file(${PROJECT_SOURCE_DIR}/docs/quelvix.1.in
        ${PROJECT_BINARY_DIR}/quelvix.1 @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog
        ${PROJECT_BINARY_DIR}/changelog COPYONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/quelvix.1.gz ${PROJECT_BINARY_DIR}/changelog.gz
        COMMAND ${QUELVIX_GZIP} -9nkf ${PROJECT_BINARY_DIR}/quelvix.1 ${PROJECT_BINARY_DIR}/changelog
        DEPENDS ${PROJECT_BINARY_DIR}/quelvix.1 ${PROJECT_BINARY_DIR}/changelog
        VERBATIM)
    add_custom_target(compressed_docs ALL
        DEPENDS ${PROJECT_BINARY_DIR}/quelvix.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)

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
    install(FILES ${PROJECT_BINARY_DIR}/quelvix.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # The licence is in the copyright file, in Debian's machine-readable form.
    install(FILES ${PROJECT_SOURCE_DIR}/README.md
        ${PROJECT_SOURCE_DIR}/packaging/deb/copyright
        ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/examples/linux/quelvix.conf
        ${PROJECT_SOURCE_DIR}/docs/examples/quelvix_template.yaml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quelvix)
endif()
