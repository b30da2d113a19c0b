# Writes OUT, "Quelvix TCP handshake by Zabbix agent active", from IN, the
# template "... by Zabbix agent": the same template with the agent's checks
# made active, under its own names, with UUIDs of its own. Zabbix keys
# templates and their parts by UUID, so the two can be imported side by side.
# Each UUID is derived from the one it replaces, so that two builds give the
# same bytes, and made a version 4 UUID, the only kind Zabbix imports.
#
# Usage: cmake -DIN=quelvix_template.yaml -DOUT=... -P steps/zabbix-active.cmake
set(passive "Quelvix TCP handshake")
set(active "Quelvix TCP handshake active")

file(READ ${IN} text)

# The host groups come first and are Zabbix's own (their UUIDs are the same
# in every template); everything after "templates:" is this template's.
string(FIND "${text}" "\n  templates:\n" at)
if(at LESS 0)
    message(FATAL_ERROR "${IN}: no templates section")
endif()
string(SUBSTRING "${text}" 0 ${at} groups)
string(SUBSTRING "${text}" ${at} -1 text)

# Each change must find something to change, so that an edit of the source
# that one of them no longer fits stops the build instead of leaving a
# reference to the passive template in the active one.
function(change from to)
    string(FIND "${text}" "${from}" found)
    if(found LESS 0)
        message(FATAL_ERROR "${IN}: \"${from}\" is not there")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    set(text "${text}" PARENT_SCOPE)
endfunction()
change("template: '${passive}'\n" "template: '${active}'\n")
change("name: '${passive} by Zabbix agent'\n" "name: '${passive} by Zabbix agent active'\n")
change("(/${passive}/" "(/${active}/")
change("host: '${passive}'\n" "host: '${active}'\n")
change("type: ZABBIX_PASSIVE\n" "type: ZABBIX_ACTIVE\n")

string(REGEX MATCHALL "uuid: [0-9a-f]+\n" uuids "${text}")
list(REMOVE_DUPLICATES uuids)
foreach(line IN LISTS uuids)
    string(REGEX REPLACE "uuid: ([0-9a-f]+)\n" "\\1" old "${line}")
    string(SHA256 hash "${active} ${old}")
    # Version 4 in the 13th digit, the RFC 4122 variant (8, 9, a or b) in
    # the 17th.
    string(SUBSTRING ${hash} 0 12 a)
    string(SUBSTRING ${hash} 13 3 b)
    string(SUBSTRING ${hash} 16 1 variant)
    string(SUBSTRING ${hash} 17 15 c)
    math(EXPR variant "0x${variant} % 4 + 8" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "" variant ${variant})
    string(TOLOWER ${variant} variant)
    string(REPLACE "uuid: ${old}\n" "uuid: ${a}4${b}${variant}${c}\n" text "${text}")
endforeach()

file(WRITE ${OUT} "${groups}${text}")
