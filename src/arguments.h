#pragma once

// The reading of the programs' arguments: a PORT, a SECONDS, and the single
// form's HOST PORT, read the same way by both programs, each of which prints
// its own line for what is wrong with them.

#include "command_line.h"

#include <cstdint>
#include <string_view>

namespace quelvix {

// What reading a port argument found.
enum class PortError : std::uint8_t {
    none,           // a port in 1..65535
    no_digits,      // no digit after the white space and the sign
    outside_int32,  // a value that does not fit a signed 32-bit integer
    outside_ports,  // a value that fits one but lies outside 1..65535
};

struct PortReading {
    PortError error;
    std::uint16_t port;  // 0 unless error is PortError::none
};

// Reads a port argument the way strtol reads base 10 in the C locale: leading
// white space, an optional sign, then digits up to the first non-digit;
// whatever follows is ignored. Returns the port, or what kept the text from
// being one: no digit (white space may only precede the sign), a value
// outside the signed 32-bit range (which is never wrapped), or one outside
// 1..65535.
PortReading parse_port(std::string_view text) noexcept;

// The longest wait quelvix-probe takes; without SECONDS it takes kWaitSeconds.
inline constexpr std::int32_t kMaxWaitSeconds = 30;

// Reads quelvix-probe's SECONDS argument: absent (nullptr) or empty means
// kWaitSeconds; otherwise only decimal digits, worth 1 to kMaxWaitSeconds. Returns
// the seconds, or 0 when the text is anything else.
std::int32_t parse_wait_seconds(const char* text) noexcept;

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
