# Writes OUT from IN, a template of the agent's passive checks: the same
# template with those checks made active, under its own names (TEMPLATE, the
# technical name, and NAME, the visible one), with UUIDs of its own. Zabbix
# keys templates and their parts by UUID, so the two can be imported side by
# side. Each UUID is derived from the one it replaces and the new technical
# name, so that two builds give the same bytes and two templates made from
# one do not share any, and made a version 4 UUID, the only kind Zabbix
# imports.
#
# Usage: cmake -DIN=quelvix_template.yaml -DOUT=... -DTEMPLATE=... -DNAME=...
#            -P steps/zabbix-active.cmake
# (docs/examples/templates.list gives the names, install.cmake passes them)
file(READ ${IN} text)

# The host groups come first and are Zabbix's own (their UUIDs are the same
# in every template); everything after "templates:" is this template's.
string(FIND "${text}" "\n  templates:\n" at)
if(at LESS 0)
    message(FATAL_ERROR "${IN}: no templates section")
endif()
string(SUBSTRING "${text}" 0 ${at} groups)
string(SUBSTRING "${text}" ${at} -1 text)

# The passive template's names, as it writes them first in its entry.
if(NOT text MATCHES "\n      template: '([^'\n]+)'\n      name: '([^'\n]+)'\n")
    message(FATAL_ERROR "${IN}: no template with its technical and visible names")
endif()
set(passive "${CMAKE_MATCH_1}")
set(passive_name "${CMAKE_MATCH_2}")
set(active "${TEMPLATE}")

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
change("name: '${passive_name}'\n" "name: '${NAME}'\n")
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
