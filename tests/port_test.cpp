// The port argument: strtol's base-10 reading in the C locale, the 32-bit
// range, then 1..65535.

#include "port.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

enum class Verdict { port, no_digits, out_of_range };

struct PortText {
    std::string text;
    Verdict verdict;
    int port;  // for Verdict::port
};

void PrintTo(const PortText& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParsePort : public testing::TestWithParam<PortText> {};

TEST_P(ParsePort, GivesThePortOrThrows)
{
    const PortText& c = GetParam();
    switch (c.verdict) {
    case Verdict::port:
        EXPECT_EQ(quelvix::parse_port(c.text), c.port);
        break;
    case Verdict::no_digits:
        EXPECT_THROW(quelvix::parse_port(c.text), std::invalid_argument);
        break;
    case Verdict::out_of_range:
        EXPECT_THROW(quelvix::parse_port(c.text), std::out_of_range);
        break;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ParsePort, testing::Values(
    PortText{"80", Verdict::port, 80},
    PortText{" \t\n\v\f\r80", Verdict::port, 80},
    PortText{"+80", Verdict::port, 80},
    PortText{"080", Verdict::port, 80},
    PortText{"0000000000000000000080", Verdict::port, 80},
    PortText{"22abc", Verdict::port, 22},
    PortText{"8.5", Verdict::port, 8},
    PortText{"80 443", Verdict::port, 80},
    PortText{"1", Verdict::port, 1},
    PortText{"65535", Verdict::port, 65535},
    PortText{"0x50", Verdict::out_of_range, 0},  // reads as 0
    PortText{"0", Verdict::out_of_range, 0},
    PortText{"-0", Verdict::out_of_range, 0},
    PortText{"-1", Verdict::out_of_range, 0},
    PortText{"-80", Verdict::out_of_range, 0},
    PortText{"65536", Verdict::out_of_range, 0},
    PortText{"65616", Verdict::out_of_range, 0},        // 65536 + 80
    PortText{"2147483647", Verdict::out_of_range, 0},
    PortText{"2147483648", Verdict::out_of_range, 0},
    PortText{"-2147483648", Verdict::out_of_range, 0},
    PortText{"-2147483649", Verdict::out_of_range, 0},
    PortText{"4294967376", Verdict::out_of_range, 0},   // 2^32 + 80
    PortText{"18446744073709551696", Verdict::out_of_range, 0},  // 2^64 + 80
    PortText{"99999999999", Verdict::out_of_range, 0},
    PortText{std::string(400, '9'), Verdict::out_of_range, 0},
    PortText{"", Verdict::no_digits, 0},
    PortText{" \t ", Verdict::no_digits, 0},
    PortText{"+", Verdict::no_digits, 0},
    PortText{"-", Verdict::no_digits, 0},
    PortText{"+ 80", Verdict::no_digits, 0},
    PortText{"+-80", Verdict::no_digits, 0},
    PortText{"--80", Verdict::no_digits, 0},
    PortText{"http", Verdict::no_digits, 0},
    PortText{"\xd9\xa8\xd9\xa0", Verdict::no_digits, 0},  // Arabic-Indic "80"
    PortText{"\xa0" "80", Verdict::no_digits, 0}));       // Latin-1 no-break space
// clang-format on

}  // namespace
