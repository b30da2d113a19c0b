// Holds parse_port against a reference model of its rules: what strtol reads
// in base 10 in the C locale, refused outside the signed 32-bit range, then
// outside 1..65535. Any difference in the verdict or the port, or any crash,
// is a finding.

#include "arguments.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

using Verdict = quelvix::PortError;

struct Answer {
    Verdict verdict;
    long port;
    bool operator==(const Answer&) const = default;
};

Answer reference(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str())
        return {Verdict::no_digits, 0};
    if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return {Verdict::outside_int32, 0};
    if (value < 1 || value > 65535)
        return {Verdict::outside_ports, 0};
    return {Verdict::none, value};
}

Answer ours(const std::string& text)
{
    const quelvix::PortReading reading = quelvix::parse_port(text);
    return {reading.error, reading.port};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A command-line argument cannot hold a NUL byte: the text ends at the
    // first one.
    const char* chars = reinterpret_cast<const char*>(data);
    const std::string text(chars, strnlen(chars, size));
    const Answer expected = reference(text);
    const Answer actual = ours(text);
    if (!(expected == actual)) {
        std::fprintf(stderr, "parse_port disagrees on \"%s\": model %d/%ld, ours %d/%ld\n",
                     text.c_str(), static_cast<int>(expected.verdict), expected.port,
                     static_cast<int>(actual.verdict), actual.port);
        std::abort();
    }
    return 0;
}
