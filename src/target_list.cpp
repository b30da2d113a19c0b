#include "target_list.h"

namespace quelvix {
namespace {

// The separators are ASCII alone: the same bytes on every platform and in
// every locale, and the same characters that the templates' JavaScript
// splits at (its \s would also split at Unicode spaces).
bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ',';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// A host's character, tested as written: a byte of a non-ASCII character
// never is one, even where a Unicode case fold would make it ASCII (the
// Kelvin sign folds to 'k').
bool is_host_char(char c)
{
    return is_digit(c) || is_upper(c) || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string_view next_target_entry(std::string_view list, std::size_t& at) noexcept
{
    // Walked by pointer: the view's own checked accessors would call into the
    // C++ runtime library in a build with library assertions on, and the
    // program links none.
    const char* const begin = list.data();
    const char* const end = begin + list.size();
    const char* p = at < list.size() ? begin + at : end;
    while (p != end && is_separator(*p))
        ++p;
    const char* const first = p;
    while (p != end && !is_separator(*p))
        ++p;
    at = static_cast<std::size_t>(p - begin);
    return {first, static_cast<std::size_t>(p - first)};
}

TargetReading read_target_entry(std::string_view entry, char* canonical) noexcept
{
    const TargetReading invalid = {false, 0, 0};
    const char* const begin = entry.data();
    const char* const end = begin + entry.size();
    // The host ends at the last colon, so that a host with a colon of its
    // own (an IPv6 address) is an invalid host, not a port.
    const std::size_t last_colon = entry.rfind(':');
    if (last_colon == std::string_view::npos || last_colon == 0)
        return invalid;  // no colon, or no host before it
    const char* const colon = begin + last_colon;
    for (const char* p = begin; p != colon; ++p) {
        if (!is_host_char(*p))
            return invalid;
    }

    // Leading zeros add nothing, and the value stops growing once past
    // 65535, so that any run of digits is read without overflow.
    const char* const digits = colon + 1;
    if (digits == end)
        return invalid;  // no port
    unsigned value = 0;
    const char* significant = end;
    for (const char* p = digits; p != end; ++p) {
        if (!is_digit(*p))
            return invalid;
        if (value == 0 && *p == '0')
            continue;
        if (significant == end)
            significant = p;
        if (value <= 65535)
            value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (value < 1 || value > 65535)
        return invalid;

    char* out = canonical;
    for (const char* p = begin; p != colon; ++p)
        *out++ = is_upper(*p) ? static_cast<char>(*p - 'A' + 'a') : *p;
    *out++ = ':';
    for (const char* p = significant; p != end; ++p)
        *out++ = *p;
    *out = '\0';
    return {true, static_cast<std::size_t>(colon - begin), static_cast<std::uint16_t>(value)};
}

}  // namespace quelvix
