// Holds parse_port against a reference model of its rules: what strtol reads
// in base 10 in the C locale, refused outside the signed 32-bit range, then
// outside 1..65535. Any difference, or any crash, is a finding.

#include "port.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

enum class Verdict { port, no_digits, out_of_range };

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
        return {Verdict::out_of_range, 0};
    if (value < 1 || value > 65535)
        return {Verdict::out_of_range, 0};
    return {Verdict::port, value};
}

Answer ours(const std::string& text)
{
    try {
        return {Verdict::port, quelvix::parse_port(text)};
    } catch (const std::invalid_argument&) {
        return {Verdict::no_digits, 0};
    } catch (const std::out_of_range&) {
        return {Verdict::out_of_range, 0};
    }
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
