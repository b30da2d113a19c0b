# Keeps the builder's umask out of the .deb. cpack runs this twice:
#
# - after it has installed the package's files into its staging folder and
#   before it packs them (CPACK_PRE_BUILD_SCRIPTS): every staged file and
#   folder gets the standard permissions, rwxr-xr-x for folders and programs,
#   rw-r--r-- for the rest. The folders that the install makes follow the
#   umask: under umask 077 they would be rwx------, and once the package is
#   installed nobody but root could read the documentation.
# - after it has written the package (CPACK_POST_BUILD_SCRIPTS, where
#   CPACK_PACKAGE_FILES names it): cpack's ar writer records the modes of its
#   temporary files, so each member's mode field becomes 100644, as dpkg-deb
#   writes it. perl is there wherever a .deb is built: dpkg-shlibdeps is perl.
if(NOT CPACK_PACKAGE_FILES)
    find_program(CHMOD_PROGRAM chmod)
    if(NOT CHMOD_PROGRAM)
        message(FATAL_ERROR "the .deb needs chmod (Debian: coreutils)")
    endif()
    execute_process(COMMAND ${CHMOD_PROGRAM} -R u=rwX,go=rX ${CPACK_TEMPORARY_DIRECTORY}
        COMMAND_ERROR_IS_FATAL ANY)
    return()
endif()

find_program(PERL_PROGRAM perl)
if(NOT PERL_PROGRAM)
    message(FATAL_ERROR "the .deb needs perl (Debian: perl-base)")
endif()
# An ar member's header is 60 bytes after the 8-byte magic: the name (16),
# the time (12), the owner (6), the group (6), the mode (8, octal), the size
# (10) and a 2-byte end; members start on even offsets.
set(rewrite [=[
open(my $f, "+<", $ARGV[0]) or die "$ARGV[0]: $!\n";
binmode $f;
my ($magic, $header);
read($f, $magic, 8) == 8 && $magic eq "!<arch>\n" or die "$ARGV[0]: not an ar archive\n";
my $at = 8;
while (seek($f, $at, 0) && read($f, $header, 60) == 60) {
    substr($header, 58, 2) eq "`\n" or die "$ARGV[0]: a bad member header at $at\n";
    my $size = substr($header, 48, 10) + 0;
    seek($f, $at + 40, 0);
    print $f sprintf("%-8s", "100644");
    $at += 60 + $size + ($size % 2);
}
close($f) or die "$ARGV[0]: $!\n";
]=])
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
        execute_process(COMMAND ${PERL_PROGRAM} -e "${rewrite}" ${package}
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
