#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelvix {

// Returns the next entry of a target list from `at` on, and moves `at` past
// it: the text between runs of separators, which are ASCII white space
// (space, tab, line feed, vertical tab, form feed, carriage return) and
// commas. Returns an empty view once no entry is left.
std::string_view next_target_entry(std::string_view list, std::size_t& at) noexcept;

// How one entry reads as HOST:PORT.
struct TargetReading {
    bool valid;               // the entry is HOST:PORT
    std::size_t host_length;  // the host's length in the canonical form
    std::uint16_t port;       // the port, 1 to 65535
};

// Reads `entry` as HOST:PORT: the host is what comes before the last colon,
// one or more ASCII letters, digits, '.', '_' or '-'; the port what follows
// it, ASCII decimal digits worth 1 to 65535, leading zeros allowed. When it
// is one, writes into `canonical` (room for entry.size() + 1 characters) the
// host folded to ASCII lower case, a colon and the port without leading
// zeros, and a terminator. Returns valid false, and writes nothing, when the
// entry is anything else.
TargetReading read_target_entry(std::string_view entry, char* canonical) noexcept;

}  // namespace quelvix
