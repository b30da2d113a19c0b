# The Windows Installer package, quelvix-VERSION-x64.msi: the msi target of
# the Windows build (cmake --workflow --preset msi-windows). Debian's wixl builds it
# from packaging/msi/quelvix.wxs.in and from what the Windows install rules in
# install.cmake install, stripped as cpack strips the zip's files, so that a
# file added to those rules lands in the package with no change here. Its
# checks are tests/ship/check-msi.sh and check-msi-signing.sh.
#
# With signing set up (sign.cmake), the build signs each .exe and then the
# package. The package of an earlier build is removed first, so that a build
# that fails leaves nothing under the release's name.
#
# This file defines the target; the step it runs is steps/msi.cmake.

# The package's identity for Windows Installer across every version: a
# newer package with this code replaces an older one.
set(QUELVIX_MSI_UPGRADE_CODE "{84C5A32A-EF7D-444D-95DE-495D11288BD9}")

# Empty follows the project's version, also after it changes.
set(QUELVIX_MSI_VERSION "" CACHE STRING
    "The version the MSI carries, when not the project's own (for tests of upgrades)")
set(msi_version ${QUELVIX_MSI_VERSION})
if(NOT msi_version)
    set(msi_version ${PROJECT_VERSION})
endif()

# What building the package needs: wixl writes it, and finish.py completes
# it through libmsi's Python binding. The msi preset sets QUELVIX_MSI, so
# that its configure stops at once, in a line for each that is missing,
# naming the Debian package; the mingw preset, which builds the zip, does
# not, and there the msi target says what is missing when it is built.
option(QUELVIX_MSI "Stop the configure when the MSI cannot be built (the msi preset sets it)" OFF)
set(QUELVIX_MSI_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python that runs packaging/msi/finish.py")
find_program(QUELVIX_WIXL wixl)
set(msi_missing)
if(NOT QUELVIX_WIXL)
    list(APPEND msi_missing "wixl (Debian: wixl)")
endif()
if(NOT EXISTS ${QUELVIX_MSI_PYTHON})
    list(APPEND msi_missing "python3 (Debian: python3)")
else()
    execute_process(COMMAND ${QUELVIX_MSI_PYTHON} -c
            "import gi\ngi.require_version('Libmsi', '1.0')\nfrom gi.repository import Libmsi"
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        list(APPEND msi_missing "Libmsi (Debian: gir1.2-libmsi-1.0 python3-gi)")
    endif()
endif()
if(msi_missing)
    set(stub)
    foreach(what IN LISTS msi_missing)
        if(QUELVIX_MSI)
            message(SEND_ERROR "quelvix: the MSI needs ${what}")
        endif()
        list(APPEND stub COMMAND ${CMAKE_COMMAND} -E echo "quelvix: the MSI needs ${what}")
    endforeach()
    add_custom_target(msi ${stub} COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
    return()
endif()

# The package's comments, which Programs and Features shows too: the
# description of both programs, in one line.
string(REPLACE "\n" " " msi_description "${CPACK_PACKAGE_DESCRIPTION}")
add_custom_target(msi
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
        -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSTAGE=${PROJECT_BINARY_DIR}/msi
        -DOUT=${PROJECT_BINARY_DIR}/quelvix-${msi_version}-x64.msi
        -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/msi/quelvix.wxs.in
        -DFINISH=${PROJECT_SOURCE_DIR}/packaging/msi/finish.py -DPYTHON=${QUELVIX_MSI_PYTHON}
        -DWIXL=${QUELVIX_WIXL} -DVERSION=${msi_version}
        -DEPOCH=${QUELVIX_SOURCE_DATE_EPOCH} -DUPGRADE_CODE=${QUELVIX_MSI_UPGRADE_CODE}
        -DPUBLISHER=${CPACK_PACKAGE_VENDOR} -DCONTACT=${CPACK_PACKAGE_CONTACT}
        -DDESCRIPTION=${msi_description} -DHELP_URL=${PROJECT_HOMEPAGE_URL}
        ${QUELVIX_SIGN_ARGS}
        -P ${CMAKE_CURRENT_LIST_DIR}/steps/msi.cmake
    COMMENT "Building quelvix-${msi_version}-x64.msi"
    VERBATIM)
add_dependencies(msi ${QUELVIX_PROGRAMS} zabbix_templates)
