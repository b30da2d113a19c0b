#pragma once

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

}  // namespace quelvix
