#pragma once

#include <cstdint>
#include <string_view>

namespace quelvix {

// Reads a port argument the way strtol reads base 10 in the C locale: leading
// white space, an optional sign, then digits up to the first non-digit;
// whatever follows is ignored. Returns the port.
//
// Throws std::invalid_argument when no digit follows (white space may only
// precede the sign), std::out_of_range when the value does not fit a signed
// 32-bit integer (it is never wrapped), and std::out_of_range with "port out
// of range" when it lies outside 1..65535.
std::uint16_t parse_port(std::string_view text);

}  // namespace quelvix
