#pragma once

// The front end's platform layer: what the process's start-up gives and
// takes differently on Linux and Windows. Defined in unix/platform.cpp and
// win/platform.cpp, of which the build compiles one.

namespace quelvix::platform {

// Makes a write that cannot be done, to a pipe whose reader has gone or to a
// file at its size limit, fail quietly instead of ending the process, so that
// the exit status stays the one main returns.
void ignore_write_signals() noexcept;

// The program's arguments as main reads them; values[0] is the program's name
// and values[count] is nullptr.
struct Arguments {
    int count;
    const char* const* values;
};

// Fills in `arguments` in the narrow encoding that the port reading and the
// resolver take, with nullptr for an argument that has no exact form in it.
// Where the runtime's own narrow vector can already hold every argument
// exactly, that is `argv` itself. Returns false, leaving `arguments`
// untouched, when the arguments could not be split again or copied for want
// of memory.
bool exact_arguments(int argc, char* argv[], Arguments& arguments) noexcept;

// Fills in `arguments` in UTF-8, for text that is read and named but never
// looked up as it is: every argument has a form in it, so none is nullptr.
// Where the arguments arrive as bytes, they are `argv` itself, whatever
// their encoding. Returns false, leaving `arguments` untouched, when the
// arguments could not be split again or copied for want of memory.
bool utf8_arguments(int argc, char* argv[], Arguments& arguments) noexcept;

}  // namespace quelvix::platform
