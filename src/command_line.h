#pragma once

// The program's arguments as the platform gives them: bytes on Linux; on
// Windows wide text, which the runtime's own narrow vector holds only in
// look-alikes. Defined in unix/command_line.cpp and win/command_line.cpp, of
// which the build compiles one.

namespace quelvix::platform {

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
