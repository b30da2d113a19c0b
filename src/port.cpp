#include "port.h"

#include <limits>
#include <stdexcept>

namespace quelvix {
namespace {

// The C locale's white space; isspace() would follow a locale we never set,
// and this keeps the answer identical on every platform.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::uint16_t parse_port(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size() || !is_digit(text[i]))
        throw std::invalid_argument("no digits");

    // Accumulate in 64 bits and stop growing once past any 32-bit value, so
    // that a long run of digits is still reported as out of range.
    constexpr std::int64_t past_int32 =
        static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 2;
    std::int64_t magnitude = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (magnitude < past_int32)
            magnitude = magnitude * 10 + (text[i] - '0');
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw std::out_of_range("value out of range");

    if (value < 1 || value > 65535)
        throw std::out_of_range("port out of range");
    return static_cast<std::uint16_t>(value);
}

}  // namespace quelvix
