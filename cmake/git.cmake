# Read-only git queries on the project's own work tree, for the build's date
# and the source release's contents. Also used by dist.cmake in script mode.
#
# git refuses a repository that another user owns ("dubious ownership"): root
# building in a user's checkout (sudo scripts/test) meets that. For these
# queries alone the tree is trusted with -c safe.directory, which must name the
# work tree's top level as git resolves it (no symlink, no subfolder). The
# user's own git configuration is never changed.

# Sets OUT to the resolved top level of DIR's work tree when DIR is the top of
# one (it holds .git) and git is installed, else to "".
function(quelvix_git_tree out dir)
    set(${out} "" PARENT_SCOPE)
    if(NOT EXISTS ${dir}/.git)
        return()
    endif()
    find_program(QUELVIX_GIT git)
    if(NOT QUELVIX_GIT)
        message(WARNING "${dir} is a git work tree, but git is not installed: "
            "the build cannot read its last commit")
        return()
    endif()
    file(REAL_PATH ${dir} top)
    set(${out} ${top} PARENT_SCOPE)
endfunction()

# Runs git ARGS... in the work tree TOP (from quelvix_git_tree) and sets OUT
# to its output, trailing white space removed. Stops with git's own message
# when git fails: the tree is one, so a failure is not a reason to guess.
function(quelvix_git top out)
    execute_process(COMMAND ${QUELVIX_GIT} -c safe.directory=${top} -C ${top} ${ARGN}
        OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE status
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "git cannot read the work tree ${top} (git ${command}, "
            "status ${status}):\n${error}Mend the repository, or build from a source release.")
    endif()
    set(${out} "${output}" PARENT_SCOPE)
endfunction()
