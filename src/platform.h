#pragma once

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

// Returns the arguments in the narrow encoding that the port reading and the
// resolver take, with nullptr for an argument that has no exact form in it.
// Where the runtime's own narrow vector can already hold every argument
// exactly, that is `argv` itself. Throws std::bad_alloc when the arguments
// cannot be split again or copied for want of memory.
Arguments exact_arguments(int argc, char* argv[]);

}  // namespace quelvix::platform
