#include "arguments.h"

#include "signals.h"
#include "wait.h"

#include <cstdio>
#include <cstring>
#include <limits>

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

PortReading parse_port(std::string_view text) noexcept
{
    // Walked by pointer: the text's own checked accessors would call into the
    // C++ runtime library in a build with library assertions on, and the
    // program links none.
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end && is_space(*at))
        ++at;
    bool negative = false;
    if (at != end && (*at == '+' || *at == '-')) {
        negative = *at == '-';
        ++at;
    }
    if (at == end || !is_digit(*at))
        return {PortError::no_digits, 0};

    // Accumulate in 64 bits and stop growing once past any 32-bit value, so
    // that a long run of digits is still reported as out of range.
    constexpr std::int64_t past_int32 =
        static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 2;
    std::int64_t magnitude = 0;
    for (; at != end && is_digit(*at); ++at) {
        if (magnitude < past_int32)
            magnitude = magnitude * 10 + (*at - '0');
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return {PortError::outside_int32, 0};
    if (value < 1 || value > 65535)
        return {PortError::outside_ports, 0};
    return {PortError::none, static_cast<std::uint16_t>(value)};
}

std::int32_t parse_wait_seconds(const char* text) noexcept
{
    if (text == nullptr || text[0] == '\0')
        return kWaitSeconds;
    std::int32_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        value = value * 10 + (*c - '0');
        if (value > kMaxWaitSeconds)
            return 0;
    }
    return value;
}

ArgumentReading read_host_and_port(int argc, char* argv[], const ArgumentLines& lines,
                                   HostAndPort& form) noexcept
{
    platform::ignore_write_signals();

    // Running out of memory while reading the arguments is an argument
    // failure like any other: a line of the program's own and status 1,
    // never a crash or a message on stderr.
    if (!platform::exact_arguments(argc, argv, form.args)) {
        std::fputs(lines.no_arguments, stdout);
        return ArgumentReading::rejected;
    }
    const platform::Arguments& args = form.args;
    // A host name never starts with a hyphen, so no probe of the single
    // form reads as the other form.
    if (lines.other_form != nullptr && args.count > 1 && args.values[1] != nullptr &&
        std::strcmp(args.values[1], lines.other_form) == 0)
        return ArgumentReading::other_form;
    if (args.count < 3) {
        std::fputs(lines.usage, stdout);
        return ArgumentReading::rejected;
    }
    const PortReading port = parse_port(args.values[2] != nullptr ? args.values[2] : "");
    if (port.error != PortError::none) {
        std::fputs(lines.bad_port, stdout);
        return ArgumentReading::rejected;
    }
    form.host = args.values[1];
    form.port = port.port;
    return ArgumentReading::host_and_port;
}

}  // namespace quelvix
