cmake_minimum_required(VERSION 3.25)

# Fails unless EXE imports Windows system DLLs alone, so that it runs when
# copied by itself onto a Windows machine.
execute_process(COMMAND ${OBJDUMP} -p ${EXE}
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(allowed KERNEL32.dll WS2_32.dll msvcrt.dll ucrtbase.dll)
foreach(line IN LISTS lines)
    string(REPLACE "DLL Name: " "" dll "${line}")
    message(STATUS "imports ${dll}")
    if(NOT dll IN_LIST allowed AND NOT dll MATCHES "^api-ms-win-crt-")
        message(FATAL_ERROR "${EXE} needs ${dll}, which a Windows machine does not ship")
    endif()
endforeach()
if(NOT lines)
    message(FATAL_ERROR "no imports found in ${EXE}")
endif()
