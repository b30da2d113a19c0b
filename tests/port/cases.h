#pragma once

// The port argument's cases: one table, read by the reading's own test
// (port_test.cpp) and by the programs' (program/both_programs_test.cpp, run
// against quelvix and against quelvix-probe), which give each text to the
// built program with a listener on the port that the text names, or that a
// wrong reading of it would dial. The programs' other tables use expand().

#include "arguments.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace quelvix::test {

struct PortCase {
    const char* name;  // ASCII, for the test's name; the bytes are in text
    // The argument. {p} stands for a port: the case's own `p` in the
    // reading's test, a listener's in the program's. {p+2^16}, {p+2^32} and
    // {p+2^64} stand for it plus that power of two, {hex} for it in
    // hexadecimal. A text without {p} names no port of the listener's.
    std::string text;
    PortError verdict;
    // The port put in place of {p} in the reading's test, or, for a text
    // without {p} that is read as a port, the port it names.
    std::uint16_t p = 80;
};

// GoogleTest prints a case by its name.
inline void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

// Returns `text` with each token above for the port `p`.
inline std::string expand(std::string text, std::uint16_t p)
{
    // p plus a power of two too large for any integer type, by hand.
    const auto plus = [p](std::string digits) {
        int carry = p;
        for (auto at = digits.rbegin(); at != digits.rend() && carry > 0; ++at) {
            const int sum = (*at - '0') + carry;
            *at = static_cast<char>('0' + sum % 10);
            carry = sum / 10;
        }
        return (carry > 0 ? std::to_string(carry) : std::string()) + digits;
    };
    const char* const hex_digits = "0123456789abcdef";
    std::string hex;
    for (unsigned v = p; v > 0 || hex.empty(); v /= 16)
        hex.insert(hex.begin(), hex_digits[v % 16]);
    const std::pair<std::string, std::string> tokens[] = {
        {"{p}", std::to_string(p)},
        {"{p+2^16}", plus("65536")},
        {"{p+2^32}", plus("4294967296")},
        {"{p+2^64}", plus("18446744073709551616")},
        {"{hex}", hex},
    };
    for (const auto& [token, value] : tokens)
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
            text.replace(at, token.size(), value);
    return text;
}

// Returns whether `text` stands for a port of the listener's, in any form.
inline bool names_the_port(const std::string& text)
{
    return text.find("{p") != std::string::npos || text.find("{hex}") != std::string::npos;
}

// clang-format off
inline const PortCase port_cases[] = {
    {"plain", "{p}", PortError::none},
    {"leading_space", " {p}", PortError::none},
    {"leading_white_space", " \t\n\v\f\r{p}", PortError::none},
    {"plus_sign", "+{p}", PortError::none},
    {"leading_zero", "0{p}", PortError::none},
    {"many_leading_zeros", "00000000000000000000{p}", PortError::none},
    {"trailing_letters", "{p}abc", PortError::none, 22},
    {"decimal_fraction", "{p}.5", PortError::none, 8},
    {"trailing_words", "{p} 443", PortError::none},
    {"lowest", "1", PortError::none, 1},
    {"highest", "65535", PortError::none, 65535},
    {"hexadecimal", "0x{hex}", PortError::outside_ports},  // reads as 0
    {"zero", "0", PortError::outside_ports},
    {"minus_zero", "-0", PortError::outside_ports},
    {"minus_one", "-1", PortError::outside_ports},
    {"negative", "-{p}", PortError::outside_ports},
    {"above_highest", "65536", PortError::outside_ports},
    {"wraps_16_bits", "{p+2^16}", PortError::outside_ports},
    {"int32_max", "2147483647", PortError::outside_ports},
    {"past_int32_max", "2147483648", PortError::outside_int32},
    {"int32_min", "-2147483648", PortError::outside_ports},
    {"past_int32_min", "-2147483649", PortError::outside_int32},
    {"wraps_32_bits", "{p+2^32}", PortError::outside_int32},
    {"wraps_64_bits", "{p+2^64}", PortError::outside_int32},
    {"eleven_nines", "99999999999", PortError::outside_int32},
    {"four_hundred_nines", std::string(400, '9'), PortError::outside_int32},
    {"empty", "", PortError::no_digits},
    {"white_space_only", " \t ", PortError::no_digits},
    {"plus_only", "+", PortError::no_digits},
    {"minus_only", "-", PortError::no_digits},
    {"space_after_sign", "+ {p}", PortError::no_digits},
    {"two_signs", "+-{p}", PortError::no_digits},
    {"two_minuses", "--{p}", PortError::no_digits},
    {"letters", "http", PortError::no_digits},
    {"arabic_indic_digits", "\xd9\xa8\xd9\xa0", PortError::no_digits},  // Arabic-Indic "80"
    {"latin1_no_break_space", "\xa0{p}", PortError::no_digits},          // Latin-1 no-break space
};
// clang-format on

}  // namespace quelvix::test
