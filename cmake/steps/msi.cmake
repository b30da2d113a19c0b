# Builds the Windows Installer package (the msi target of the Windows build;
# cmake/msi.cmake says what goes in it) from the install tree of BUILD_DIR.
#
# Usage: cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DSTAGE=... -DOUT=... -DTEMPLATE=... -DFINISH=... -DPYTHON=...
#              -DWIXL=... -DVERSION=... -DEPOCH=... -DUPGRADE_CODE=...
#              -DPUBLISHER=... -DCONTACT=... -DDESCRIPTION=... -DHELP_URL=...
#              [the signing settings, sign.cmake's QUELVIX_SIGN_ARGS] -P steps/msi.cmake
#
# STAGE/files is the install tree the package is made of; STAGE/quelvix.wxs
# the description wixl reads.
cmake_minimum_required(VERSION 3.25)

set(QUELVIX_PACKAGE "The MSI")
set(QUELVIX_SOURCE_DIR ${SOURCE_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/uncommitted.cmake)

# The strip that the install runs dates the exe from this, as in the zip.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
set(files_dir ${STAGE}/files)
file(REMOVE ${OUT})
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${files_dir} --strip
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

include(${CMAKE_CURRENT_LIST_DIR}/sign.cmake)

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

# The product code changes with the version and nothing else, so a package
# of the same version installs over another only as a repair (see
# docs/windows.md).
derived_uuid(QUELVIX_MSI_PRODUCT_CODE "product/${VERSION}")
derived_uuid(QUELVIX_MSI_RECORD_GUID "component/install-folder-record")
set(QUELVIX_MSI_UPGRADE_CODE ${UPGRADE_CODE})
set(QUELVIX_MSI_VERSION ${VERSION})
foreach(field PUBLISHER CONTACT DESCRIPTION HELP_URL)
    # XML attribute values.
    string(REPLACE "&" "&amp;" value "${${field}}")
    string(REPLACE "<" "&lt;" value "${value}")
    string(REPLACE ">" "&gt;" value "${value}")
    string(REPLACE "\"" "&quot;" value "${value}")
    set(QUELVIX_MSI_${field} "${value}")
endforeach()
configure_file(${TEMPLATE} ${STAGE}/quelvix.wxs @ONLY)

# Windows Installer tells packages apart by the package code: two packages
# that differ in anything must carry two codes, or the second is taken for
# the first, already installed, and none of its files is copied. So it is
# derived from everything the package is made of: each file with its path,
# the description wixl reads, what finish.py adds and the build's time; and
# from nothing else, so that two builds of the same contents give the same
# package.
file(SHA256 ${STAGE}/quelvix.wxs digest)
set(contents "quelvix.wxs ${digest}\n")
file(SHA256 ${FINISH} digest)
string(APPEND contents "finish.py ${digest}\nepoch ${EPOCH}\n")
foreach(f IN LISTS files)
    file(SHA256 ${files_dir}/${f} digest)
    string(APPEND contents "files/${f} ${digest}\n")
endforeach()
string(SHA256 digest "${contents}")
derived_uuid(package_code "package/${digest}")

set(unsigned ${STAGE}/quelvix.msi)
# wixl looks sources up relative to where it runs, and takes no absolute path.
execute_process(COMMAND ${WIXL} -a x64 -o ${unsigned} quelvix.wxs WORKING_DIRECTORY ${STAGE}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "wixl failed on ${STAGE}/quelvix.wxs:\n${output}")
endif()
# The PATH entry lives and goes with the program.
get_property(exe_component GLOBAL PROPERTY msi_exe_component)
execute_process(COMMAND ${PYTHON} ${FINISH} ${unsigned} ${EPOCH} ${package_code} ${exe_component}
    RESULT_VARIABLE status ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${output}")
endif()
if(SIGN_CERT)
    quelvix_sign(${unsigned})
endif()
file(RENAME ${unsigned} ${OUT})
