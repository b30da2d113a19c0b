# Warns when the work tree QUELVIX_SOURCE_DIR has changes that are not
# committed, naming each (new files that git does not ignore among them): a
# package built from the tree carries them under the release's name,
# version and date, where the source release leaves them out
# (steps/dist.cmake). QUELVIX_PACKAGE names the package ("The .deb"). Read
# by cpack for the .deb and the zip (deb.cmake, zip.cmake) and by
# steps/msi.cmake; the RPM is built from the source release.
include(${CMAKE_CURRENT_LIST_DIR}/../git.cmake)
quelvix_git_tree(quelvix_top "${QUELVIX_SOURCE_DIR}")
if(quelvix_top)
    quelvix_git(${quelvix_top} quelvix_changes status --porcelain --untracked-files=all)
    if(quelvix_changes)
        # Indented, message() prints git's lines as they are.
        string(REPLACE "\n" "\n  " quelvix_changes "  ${quelvix_changes}")
        message(WARNING "${QUELVIX_PACKAGE} is built from the work tree as it is, under the "
            "release's name, version and date, with these changes that are not committed:\n"
            "${quelvix_changes}")
    endif()
endif()
