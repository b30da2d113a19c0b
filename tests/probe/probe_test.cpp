// probe_connect_ms called directly, against loopback targets whose outcome we
// arrange: where the connection went, what was measured, how long it took,
// and that nothing was left open.

#include "probe/probe.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quelvix::test;

using Kind = LoopbackTarget::Kind;

struct ProbeCase {
    const char* name;
    const char* host;
    Kind target;  // listening on the same family as the host
    int timeout_seconds;
    int min_result, max_result;    // ms returned
    int min_elapsed, max_elapsed;  // ms the call took
    bool reaches_target;
};

std::ostream& operator<<(std::ostream& os, const ProbeCase& c) { return os << c.name; }

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, MeasuresOnlyWhatHappenedAndReleasesEverything)
{
    const ProbeCase& c = GetParam();
    const bool v6 = std::string(c.host).find(':') != std::string::npos;
    LoopbackTarget target(c.target, v6 ? Family::v6 : Family::v4);
    if (!target.ok() && v6)
        GTEST_SKIP() << "no IPv6 loopback here: " << target.error();
    ASSERT_TRUE(target.ok()) << target.error();

    const int fds_before = open_fd_count();
    const auto start = Clock::now();
    const std::int32_t result = probe_connect_ms(c.host, target.port(), c.timeout_seconds);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    EXPECT_TRUE(target.join()) << "the probe's SYN was never seen";
    EXPECT_EQ(open_fd_count(), fds_before) << "a descriptor was left open";

    EXPECT_GE(result, c.min_result);
    EXPECT_LE(result, c.max_result);
    EXPECT_GE(elapsed, c.min_elapsed);
    EXPECT_LE(elapsed, c.max_elapsed);
    EXPECT_EQ(target.arrivals(), c.reaches_target ? 1 : 0);
}

// Bounds are wide enough for a loaded two-core machine and narrow enough to
// tell a real 1000 ms handshake from 0, and a timeout from a prompt answer.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Outcomes, Probe, testing::Values(
    ProbeCase{"accepted_at_once", "127.0.0.1", Kind::accepting, 2, 0, 100, 0, 500, true},
    ProbeCase{"refused", "127.0.0.1", Kind::refusing, 2, 0, 0, 0, 500, false},
    ProbeCase{"syn_dropped", "127.0.0.1", Kind::dropping, 1, 0, 0, 950, 1800, false},
    ProbeCase{"syn_retransmitted", "127.0.0.1", Kind::accepting_late, 3, 900, 2000, 900, 2500, true},
    // The lookup asks for IPv4 alone, so an IPv6 listener must see nothing.
    ProbeCase{"ipv6_literal", "::1", Kind::accepting, 1, 0, 0, 0, 500, false},
    // Names the resolver rejects without asking any server.
    ProbeCase{"empty_name", "", Kind::accepting, 1, 0, 0, 0, 500, false},
    ProbeCase{"bad_name", "bad host!", Kind::accepting, 1, 0, 0, 0, 500, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
