#pragma once

// The single form's arguments, HOST PORT, read the same way by both
// programs; each prints its own line for what is wrong with them.

#include "command_line.h"

#include <cstdint>

namespace quelvix {

// The lines a program prints, each with its line end, for arguments it
// cannot take: ones that could not be read, too few of them, and a port
// that is not one. `other_form`, when not nullptr, is a first argument that
// selects another form of the program (quelvix-probe's "--list").
struct ArgumentLines {
    const char* no_arguments;
    const char* usage;
    const char* bad_port;
    const char* other_form;
};

// The arguments as read_host_and_port found them.
struct HostAndPort {
    platform::Arguments args;
    const char* host;  // nullptr: the host has no exact narrow form
    std::uint16_t port;
};

enum class ArgumentReading : std::uint8_t {
    host_and_port,  // `form` holds them
    other_form,     // the first argument is `lines.other_form`
    rejected,       // the line for what was wrong has been printed
};

// Makes a failed write quiet (platform::ignore_write_signals), then reads
// the exact arguments, HOST and PORT into `form`. Returns what it found;
// on `rejected` it has printed the line for it. An argument with no exact
// narrow form is taken for the text it is: a host that names nothing, and
// a port that is not digits.
ArgumentReading read_host_and_port(int argc, char* argv[], const ArgumentLines& lines,
                                   HostAndPort& form) noexcept;

}  // namespace quelvix
