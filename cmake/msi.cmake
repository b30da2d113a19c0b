# The Windows Installer package, quelvix-VERSION-x64.msi: the msi target of
# the Windows build (cmake --workflow --preset msi). Debian's wixl builds it
# from packaging/msi/quelvix.wxs.in and from what the Windows install rules in
# install.cmake install, stripped as cpack strips the zip's files, so that a
# file added to those rules lands in the package with no change here. Its
# checks are tests/ship/check-msi.sh and check-msi-signing.sh.
#
# With signing set up (sign.cmake), the build signs quelvix.exe and then the
# package. The package of an earlier build is removed first, so that a build
# that fails leaves nothing under the release's name.
#
# Run with -P, this file is the build step that the target runs (the second
# half, below).

if(NOT CMAKE_SCRIPT_MODE_FILE)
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
    find_program(QUELVIX_WIXL wixl)
    if(NOT QUELVIX_WIXL)
        message(STATUS "wixl not found (Debian: wixl): no msi target")
        return()
    endif()

    add_custom_target(msi
        COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSTAGE=${PROJECT_BINARY_DIR}/msi
            -DOUT=${PROJECT_BINARY_DIR}/quelvix-${msi_version}-x64.msi
            -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/msi/quelvix.wxs.in
            -DFINISH=${PROJECT_SOURCE_DIR}/packaging/msi/finish.py
            -DWIXL=${QUELVIX_WIXL} -DVERSION=${msi_version}
            -DEPOCH=${QUELVIX_SOURCE_DATE_EPOCH} -DUPGRADE_CODE=${QUELVIX_MSI_UPGRADE_CODE}
            -DPUBLISHER=${CPACK_PACKAGE_VENDOR} -DCONTACT=${CPACK_PACKAGE_CONTACT}
            -DSUMMARY=${CPACK_PACKAGE_DESCRIPTION_SUMMARY} -DHELP_URL=${PROJECT_HOMEPAGE_URL}
            ${QUELVIX_SIGN_ARGS}
            -P ${CMAKE_CURRENT_LIST_FILE}
        COMMENT "Building quelvix-${msi_version}-x64.msi"
        VERBATIM)
    add_dependencies(msi quelvix zabbix_templates)
    return()
endif()

# --- The build step -----------------------------------------------------------
#
# Usage: cmake -DBUILD_DIR=... -DSTAGE=... -DOUT=... -DTEMPLATE=... -DFINISH=...
#              -DWIXL=... -DVERSION=... -DEPOCH=... -DUPGRADE_CODE=...
#              -DPUBLISHER=... -DCONTACT=... -DSUMMARY=... -DHELP_URL=...
#              [the signing settings, sign.cmake's QUELVIX_SIGN_ARGS] -P msi.cmake
#
# STAGE/files is the install tree the package is made of; STAGE/quelvix.wxs
# the description wixl reads.
cmake_minimum_required(VERSION 3.25)

# The strip that the install runs dates the exe from this, as in the zip.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
set(files_dir ${STAGE}/files)
file(REMOVE ${OUT})
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${files_dir} --strip
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

include(${CMAKE_CURRENT_LIST_DIR}/sign-step.cmake)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${files_dir} ${files_dir}/*)
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "The Windows install rules installed nothing into ${files_dir}")
endif()
foreach(f IN LISTS files)
    if(SIGN_CERT AND f MATCHES "\\.exe$")
        quelvix_sign(${files_dir}/${f})
    endif()
endforeach()
# The cabinet records each file's time: make it the build's time.
execute_process(COMMAND touch -d @${EPOCH} ${files} WORKING_DIRECTORY ${files_dir}
    COMMAND_ERROR_IS_FATAL ANY)

# A GUID that depends on NAME alone, under the package's own namespace.
function(derived_uuid out name)
    string(REGEX REPLACE "[{}]" "" namespace ${UPGRADE_CODE})
    string(UUID uuid NAMESPACE ${namespace} NAME ${name} TYPE SHA1 UPPER)
    set(${out} "{${uuid}}" PARENT_SCOPE)
endfunction()

# An identifier for PATH that Windows Installer accepts: letters, digits,
# underscores and periods, at most 72 characters. Two paths that would share
# one stop the build rather than replace each other.
function(msi_id out prefix path)
    string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" id "${prefix}${path}")
    string(LENGTH "${id}" length)
    get_property(taken GLOBAL PROPERTY msi_ids)
    if(length GREATER 72 OR id IN_LIST taken OR NOT id MATCHES "^[A-Za-z_]")
        message(FATAL_ERROR "No usable package identifier for ${path} (${id})")
    endif()
    set_property(GLOBAL APPEND PROPERTY msi_ids ${id})
    set(${out} ${id} PARENT_SCOPE)
endfunction()

# Appends to the tree the folder DIR (relative to the install folder, empty
# for the folder itself): its files, each a component of its own whose GUID
# depends on its path alone, then its subfolders.
function(add_folder dir indent)
    set(tree)
    set(refs)
    set(subdirs)
    foreach(f IN LISTS files)
        get_filename_component(parent "${f}" DIRECTORY)
        string(FIND "${parent}/" "${dir}/" at)
        if(parent STREQUAL dir)
            get_filename_component(name "${f}" NAME)
            msi_id(id "" "${f}")
            if(f STREQUAL "quelvix.exe")
                set_property(GLOBAL PROPERTY msi_exe_component ${id})
            endif()
            derived_uuid(guid "component/${f}")
            string(APPEND tree
                "${indent}<Component Id=\"${id}\" Guid=\"${guid}\" Win64=\"yes\">\n"
                "${indent}  <File Id=\"${id}\" Name=\"${name}\" Source=\"files/${f}\" KeyPath=\"yes\"/>\n"
                "${indent}</Component>\n")
            string(APPEND refs "      <ComponentRef Id=\"${id}\"/>\n")
        elseif(dir STREQUAL "" OR at EQUAL 0)
            # The next folder down on the way to this file.
            if(dir STREQUAL "")
                string(REGEX MATCH "^[^/]+" sub "${parent}")
            else()
                string(LENGTH "${dir}/" skip)
                string(SUBSTRING "${parent}" ${skip} -1 rest)
                string(REGEX MATCH "^[^/]+" sub "${rest}")
                set(sub "${dir}/${sub}")
            endif()
            list(APPEND subdirs "${sub}")
        endif()
    endforeach()
    set_property(GLOBAL APPEND_STRING PROPERTY msi_tree "${tree}")
    set_property(GLOBAL APPEND_STRING PROPERTY msi_refs "${refs}")
    list(REMOVE_DUPLICATES subdirs)
    foreach(sub IN LISTS subdirs)
        get_filename_component(name "${sub}" NAME)
        msi_id(id "INSTALLDIR." "${sub}")
        set_property(GLOBAL APPEND_STRING PROPERTY msi_tree
            "${indent}<Directory Id=\"${id}\" Name=\"${name}\">\n")
        add_folder("${sub}" "${indent}  ")
        set_property(GLOBAL APPEND_STRING PROPERTY msi_tree "${indent}</Directory>\n")
    endforeach()
endfunction()

add_folder("" "          ")
get_property(QUELVIX_MSI_TREE GLOBAL PROPERTY msi_tree)
get_property(QUELVIX_MSI_REFS GLOBAL PROPERTY msi_refs)
string(REGEX REPLACE "\n$" "" QUELVIX_MSI_TREE "${QUELVIX_MSI_TREE}")
string(REGEX REPLACE "\n$" "" QUELVIX_MSI_REFS "${QUELVIX_MSI_REFS}")

# The product and package codes change with the version and nothing else.
derived_uuid(QUELVIX_MSI_PRODUCT_CODE "product/${VERSION}")
derived_uuid(package_code "package/${VERSION}")
derived_uuid(QUELVIX_MSI_RECORD_GUID "component/install-folder-record")
set(QUELVIX_MSI_UPGRADE_CODE ${UPGRADE_CODE})
set(QUELVIX_MSI_VERSION ${VERSION})
foreach(field PUBLISHER CONTACT SUMMARY HELP_URL)
    # XML attribute values.
    string(REPLACE "&" "&amp;" value "${${field}}")
    string(REPLACE "<" "&lt;" value "${value}")
    string(REPLACE ">" "&gt;" value "${value}")
    string(REPLACE "\"" "&quot;" value "${value}")
    set(QUELVIX_MSI_${field} "${value}")
endforeach()
configure_file(${TEMPLATE} ${STAGE}/quelvix.wxs @ONLY)

set(unsigned ${STAGE}/quelvix.msi)
# wixl looks sources up relative to where it runs, and takes no absolute path.
execute_process(COMMAND ${WIXL} -a x64 -o ${unsigned} quelvix.wxs WORKING_DIRECTORY ${STAGE}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "wixl failed on ${STAGE}/quelvix.wxs:\n${output}")
endif()
# The PATH entry lives and goes with the program.
get_property(exe_component GLOBAL PROPERTY msi_exe_component)
execute_process(COMMAND ${FINISH} ${unsigned} ${EPOCH} ${package_code} ${exe_component}
    COMMAND_ERROR_IS_FATAL ANY)
if(SIGN_CERT)
    quelvix_sign(${unsigned})
endif()
file(RENAME ${unsigned} ${OUT})
