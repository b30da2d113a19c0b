# Run by cpack after its ZIP generator (CPACK_POST_BUILD_SCRIPTS): writes
# each zip again from the staged files with Info-ZIP's zip, so that it holds
# nothing of the machine or the person that built it. cpack's own writer
# (libarchive) stores the builder's UID and GID with every member, and no
# setting of this CMake turns that off.
#
# Every member gets SOURCE_DATE_EPOCH as its time (as a DOS time in UTC),
# plain permissions (rwx for the program and the folders, rw for the rest,
# readable by all), and no extra fields (-X: no owner, no Unix times). The
# members go in sorted by name, folders included.
find_program(ZIP_PROGRAM zip)
find_program(TOUCH_PROGRAM touch)
find_program(CHMOD_PROGRAM chmod)
if(NOT ZIP_PROGRAM OR NOT TOUCH_PROGRAM OR NOT CHMOD_PROGRAM)
    message(FATAL_ERROR "the Windows zip needs zip, touch and chmod (Debian: zip coreutils)")
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(top ${CPACK_PACKAGE_FILE_NAME})
    file(GLOB_RECURSE members RELATIVE ${CPACK_TOPLEVEL_DIRECTORY} LIST_DIRECTORIES true
        ${CPACK_TOPLEVEL_DIRECTORY}/${top}/*)
    list(APPEND members ${top})
    list(SORT members)
    execute_process(
        COMMAND ${CHMOD_PROGRAM} -R u=rwX,go=rX ${top}
        COMMAND_ERROR_IS_FATAL ANY
        WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY})
    execute_process(
        COMMAND ${TOUCH_PROGRAM} -h -d @$ENV{SOURCE_DATE_EPOCH} ${members}
        COMMAND_ERROR_IS_FATAL ANY
        WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY})
    file(REMOVE ${package})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${ZIP_PROGRAM} -q -X -9 ${package} ${members}
        COMMAND_ERROR_IS_FATAL ANY
        WORKING_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY})
endforeach()
