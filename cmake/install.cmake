include(GNUInstallDirs)

if(WIN32)
    # The Windows zip is a flat folder: the program and what to read.
    install(TARGETS quelvix RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION .)
else()
    configure_file(${PROJECT_SOURCE_DIR}/docs/quelvix.1.in
        ${PROJECT_BINARY_DIR}/quelvix.1 @ONLY)
    install(TARGETS quelvix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_BINARY_DIR}/quelvix.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
