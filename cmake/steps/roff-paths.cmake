# quelvix_roff_paths(VAR...): sets each VAR, a path, to the form a manual
# page writes it in: "\%" first, so that groff never hyphenates it, and "\ "
# for each space, one that a line does not break at. man then shows each path
# whole, on one line, whatever the width of the terminal. Used where the
# pages are configured, in the build tree (install.cmake) and by the install
# (installed-docs.cmake).
function(quelvix_roff_paths)
    foreach(var IN LISTS ARGN)
        string(REPLACE " " "\\ " path "${${var}}")
        set(${var} "\\%${path}" PARENT_SCOPE)
    endforeach()
endfunction()
