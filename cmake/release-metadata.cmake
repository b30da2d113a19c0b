# The places outside CMake that name the version or the homepage, which
# rpmbuild -ta and dpkg read before CMake runs, so they are spelled out there:
# the RPM spec's Version, URL and newest %changelog entry, and the Debian
# changelog's newest entry. Configuring stops while any of them disagrees with
# project(), naming each one, so that a version bump cannot ship a package
# whose changelog speaks of the version before.
set(spec_file ${PROJECT_SOURCE_DIR}/packaging/rpm/quelvix.spec)
set(deb_changelog ${PROJECT_SOURCE_DIR}/packaging/deb/changelog)
set(mismatches "")

# Returns in OUT the first capture of REGEX on the first line of FILE that
# matches it, or "(none)".
function(first_match out file regex)
    file(STRINGS ${file} line REGEX "${regex}" LIMIT_COUNT 1)
    if(line MATCHES "${regex}")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out} "(none)" PARENT_SCOPE)
    endif()
endfunction()

first_match(spec_version ${spec_file} "^Version:[ \t]*([^ \t]+)")
first_match(spec_release ${spec_file} "^Release:[ \t]*([^ \t%]+)")
first_match(spec_url ${spec_file} "^URL:[ \t]*([^ \t]+)")
# The newest entry is the first: "* DAY MON DD YYYY NAME <MAIL> - VERSION-RELEASE".
first_match(spec_entry ${spec_file} "^\\* .* - ([^ \t]+)[ \t]*$")
first_match(deb_entry ${deb_changelog} "^quelvix \\(([^)]+)\\)")

if(NOT spec_version STREQUAL PROJECT_VERSION)
    string(APPEND mismatches "\n  packaging/rpm/quelvix.spec: Version: ${spec_version}")
endif()
if(NOT spec_entry STREQUAL "${PROJECT_VERSION}-${spec_release}")
    string(APPEND mismatches "\n  packaging/rpm/quelvix.spec: the newest %changelog entry is "
        "${spec_entry}, not ${PROJECT_VERSION}-${spec_release} (Version-Release)")
endif()
if(NOT deb_entry MATCHES "^${PROJECT_VERSION}(-[^-]+)?$")
    string(APPEND mismatches "\n  packaging/deb/changelog: the newest entry is ${deb_entry}")
endif()
if(mismatches)
    message(FATAL_ERROR "project() says version ${PROJECT_VERSION}, but:${mismatches}\n"
        "Make each the same (a new version needs a new changelog entry in both).")
endif()
if(NOT spec_url STREQUAL PROJECT_HOMEPAGE_URL)
    message(FATAL_ERROR "packaging/rpm/quelvix.spec has URL: ${spec_url}, but project() "
        "names the homepage ${PROJECT_HOMEPAGE_URL}: make them the same")
endif()
