// Linked into a copy of quelvix-probe.exe for the tests: asks the C runtime
// to expand wildcards against the working directory when it splits the
// command line into the narrow vector that main receives, as a build may
// ask it to. Under Wine that split otherwise always counts the same
// arguments as the wide one the program reads; with wildcards expanded, a
// word that names two files is two narrow arguments and one wide one, so a
// count taken from the narrow vector shows.

// NOLINTNEXTLINE(bugprone-reserved-identifier): the runtime's own name.
extern "C" int _dowildcard;
int _dowildcard = -1;
