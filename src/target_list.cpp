#include "target_list.h"

namespace quelvix {
namespace {

bool is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ',';
}

bool is_host_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

// Walked by pointer, as in port.cpp: the views' checked accessors would call
// into the C++ runtime library in a build with library assertions on.
std::string_view next_target_entry(std::string_view list, std::size_t& at) noexcept
{
    const char* const begin = list.data();
    const char* const end = begin + list.size();
    const char* from = begin + (at < list.size() ? at : list.size());
    while (from != end && is_separator(*from))
        ++from;
    const char* to = from;
    while (to != end && !is_separator(*to))
        ++to;
    at = static_cast<std::size_t>(to - begin);
    return {from, static_cast<std::size_t>(to - from)};
}

TargetReading read_target_entry(std::string_view entry, char* canonical) noexcept
{
    const TargetReading invalid{false, 0, 0};
    const char* const begin = entry.data();
    const char* const end = begin + entry.size();
    const char* colon = end;
    for (const char* c = begin; c != end; ++c)
        if (*c == ':')
            colon = c;
    if (colon == end || colon == begin || colon + 1 == end)
        return invalid;
    for (const char* c = begin; c != colon; ++c)
        if (!is_host_character(*c))
            return invalid;
    // Leading zeros are skipped before counting, so a long run of them
    // cannot overflow the value.
    const char* digits = colon + 1;
    for (const char* c = digits; c != end; ++c)
        if (*c < '0' || *c > '9')
            return invalid;
    while (digits != end && *digits == '0')
        ++digits;
    if (end - digits > 5)
        return invalid;
    std::uint32_t port = 0;
    for (const char* c = digits; c != end; ++c)
        port = port * 10 + static_cast<std::uint32_t>(*c - '0');
    if (port < 1 || port > 65535)
        return invalid;

    char* out = canonical;
    for (const char* c = begin; c != colon; ++c)
        *out++ = *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
    *out++ = ':';
    for (const char* c = digits; c != end; ++c)
        *out++ = *c;
    *out = '\0';
    return {true, static_cast<std::size_t>(colon - begin), static_cast<std::uint16_t>(port)};
}

}  // namespace quelvix
