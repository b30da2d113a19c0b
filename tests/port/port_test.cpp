// The port argument: strtol's base-10 reading in the C locale, the 32-bit
// range, then 1..65535. The cases are the table in cases.h.

#include "port/cases.h"

#include "arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quelvix::test::PortCase;

class ParsePort : public testing::TestWithParam<PortCase> {};

TEST_P(ParsePort, GivesThePortOrWhatIsWrong)
{
    const PortCase& c = GetParam();
    const quelvix::PortReading reading = quelvix::parse_port(quelvix::test::expand(c.text, c.p));
    EXPECT_EQ(static_cast<int>(reading.error), static_cast<int>(c.verdict));
    EXPECT_EQ(reading.port, c.verdict == quelvix::PortError::none ? c.p : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ParsePort, testing::ValuesIn(quelvix::test::port_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
