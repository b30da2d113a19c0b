// The port argument: strtol's base-10 reading in the C locale, the 32-bit
// range, then 1..65535.

#include "port.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Verdict = quelvix::PortError;

// Each row pairs an argument text with what parse_port must make of it. The table at the end of
// the file is the list of rows, and the one test body runs once for each, so a new case needs a
// new row and no new code.
struct PortText {
    const char* name;  // ASCII, for the test's name; the bytes are in text
    // A std::string, so that a row can be computed, as the one of 400 nines is. In a literal, a
    // hex escape takes every hex digit after it, which is why "\xa0" stands apart from "80".
    std::string text;
    Verdict verdict;
    // Rows with another verdict carry 0 here, and the test does not read it for them.
    int port;  // for Verdict::none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PortText.
void PrintTo(const PortText& c, std::ostream* os) { *os << c.name; }

class ParsePort : public testing::TestWithParam<PortText> {};

TEST_P(ParsePort, GivesThePortOrWhatIsWrong)
{
    const PortText& c = GetParam();
    const quelvix::PortReading reading = quelvix::parse_port(c.text);
    // Compared as int, so that a failure prints both values as numbers.
    EXPECT_EQ(static_cast<int>(reading.error), static_cast<int>(c.verdict));
    // A rejected text must also leave the port at 0. For "65616" a reading cut to 16 bits would
    // give 65616 - 65536 = 80, and this line would catch it.
    EXPECT_EQ(reading.port, c.verdict == Verdict::none ? c.port : 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ParsePort, testing::Values(
    PortText{"plain", "80", Verdict::none, 80},
    PortText{"leading_white_space", " \t\n\v\f\r80", Verdict::none, 80},
    PortText{"plus_sign", "+80", Verdict::none, 80},
    PortText{"leading_zero", "080", Verdict::none, 80},
    PortText{"many_leading_zeros", "0000000000000000000080", Verdict::none, 80},
    PortText{"trailing_letters", "22abc", Verdict::none, 22},
    PortText{"decimal_fraction", "8.5", Verdict::none, 8},
    PortText{"trailing_words", "80 443", Verdict::none, 80},
    PortText{"lowest", "1", Verdict::none, 1},
    PortText{"highest", "65535", Verdict::none, 65535},
    PortText{"hexadecimal", "0x50", Verdict::outside_ports, 0},  // reads as 0
    PortText{"zero", "0", Verdict::outside_ports, 0},
    PortText{"minus_zero", "-0", Verdict::outside_ports, 0},
    PortText{"minus_one", "-1", Verdict::outside_ports, 0},
    PortText{"negative", "-80", Verdict::outside_ports, 0},
    PortText{"above_highest", "65536", Verdict::outside_ports, 0},
    PortText{"wraps_16_bits", "65616", Verdict::outside_ports, 0},        // 65536 + 80
    PortText{"int32_max", "2147483647", Verdict::outside_ports, 0},
    PortText{"past_int32_max", "2147483648", Verdict::outside_int32, 0},
    PortText{"int32_min", "-2147483648", Verdict::outside_ports, 0},
    PortText{"past_int32_min", "-2147483649", Verdict::outside_int32, 0},
    PortText{"wraps_32_bits", "4294967376", Verdict::outside_int32, 0},   // 2^32 + 80
    PortText{"wraps_64_bits", "18446744073709551696", Verdict::outside_int32, 0},  // 2^64 + 80
    PortText{"eleven_nines", "99999999999", Verdict::outside_int32, 0},
    PortText{"four_hundred_nines", std::string(400, '9'), Verdict::outside_int32, 0},
    PortText{"empty", "", Verdict::no_digits, 0},
    PortText{"white_space_only", " \t ", Verdict::no_digits, 0},
    PortText{"plus_only", "+", Verdict::no_digits, 0},
    PortText{"minus_only", "-", Verdict::no_digits, 0},
    PortText{"space_after_sign", "+ 80", Verdict::no_digits, 0},
    PortText{"two_signs", "+-80", Verdict::no_digits, 0},
    PortText{"two_minuses", "--80", Verdict::no_digits, 0},
    PortText{"letters", "http", Verdict::no_digits, 0},
    PortText{"arabic_indic_digits", "\xd9\xa8\xd9\xa0", Verdict::no_digits, 0},  // Arabic-Indic "80"
    PortText{"latin1_no_break_space", "\xa0" "80", Verdict::no_digits, 0}),       // Latin-1 no-break space
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
