// probe_connect_ms called directly, against loopback targets whose outcome we
// arrange: where the connection went, what was measured, how long it took,
// and that nothing was left open.

#include "probe/probe.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace quelvix::test;

enum class Target {
    accepting,       // a listener that completes the handshake at once
    refusing,        // a bound port with no listener: answered with a reset
    dropping,        // a full accept queue: every SYN is dropped
    accepting_late,  // the first SYN dropped, the retransmission taken
    ipv6_literal,    // "::1", with an IPv6 listener that must see nothing
    empty_name,      // "", which the resolver rejects locally
    bad_name,        // "bad host!", likewise
};

struct ProbeCase {
    const char* name;
    Target target;
    int timeout_seconds;
    int min_result, max_result;    // ms returned
    int min_elapsed, max_elapsed;  // ms the call took
    bool reaches_listener;
};

std::ostream& operator<<(std::ostream& os, const ProbeCase& c) { return os << c.name; }

class Probe : public testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, MeasuresOnlyWhatHappenedAndReleasesEverything)
{
    const ProbeCase& c = GetParam();

    std::string host = "127.0.0.1";
    std::unique_ptr<Listener> listener;
    std::unique_ptr<RefusingPort> refusing;
    std::unique_ptr<SynDropper> dropper;
    std::uint16_t port = 0;
    switch (c.target) {
    case Target::accepting:
        listener = std::make_unique<Listener>();
        break;
    case Target::refusing:
        refusing = std::make_unique<RefusingPort>();
        port = refusing->port();
        break;
    case Target::dropping:
    case Target::accepting_late:
        dropper = std::make_unique<SynDropper>(c.target == Target::accepting_late);
        port = dropper->port();
        break;
    case Target::ipv6_literal:
        listener = std::make_unique<Listener>(16, 0, Family::v6);
        if (!listener->ok())
            GTEST_SKIP() << "no IPv6 loopback here: " << listener->error();
        host = "::1";
        break;
    case Target::empty_name:
        listener = std::make_unique<Listener>();
        host = "";
        break;
    case Target::bad_name:
        listener = std::make_unique<Listener>();
        host = "bad host!";
        break;
    }
    if (listener) {
        ASSERT_TRUE(listener->ok()) << listener->error();
        port = listener->port();
    }
    ASSERT_NE(port, 0);

    const int fds_before = open_fd_count();
    const auto start = Clock::now();
    const std::int32_t result = probe_connect_ms(host.c_str(), port, c.timeout_seconds);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    if (dropper && c.target == Target::accepting_late) {
        EXPECT_TRUE(dropper->join()) << "the probe's SYN was never seen";
    }
    EXPECT_EQ(open_fd_count(), fds_before) << "a descriptor was left open";

    EXPECT_GE(result, c.min_result);
    EXPECT_LE(result, c.max_result);
    EXPECT_GE(elapsed, c.min_elapsed);
    EXPECT_LE(elapsed, c.max_elapsed);

    const int expected = c.reaches_listener ? 1 : 0;
    if (dropper) {
        EXPECT_EQ(dropper->arrivals(), expected);
    }
    if (listener) {
        EXPECT_EQ(listener->drain(), expected);
    }
}

// Bounds are wide enough for a loaded two-core machine and narrow enough to
// tell a real 1000 ms handshake from 0, and a timeout from a prompt answer.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Outcomes, Probe, testing::Values(
    ProbeCase{"accepted_at_once", Target::accepting, 2, 0, 100, 0, 500, true},
    ProbeCase{"refused", Target::refusing, 2, 0, 0, 0, 500, false},
    ProbeCase{"syn_dropped", Target::dropping, 1, 0, 0, 950, 1800, false},
    ProbeCase{"syn_retransmitted", Target::accepting_late, 3, 900, 2000, 900, 2500, true},
    ProbeCase{"ipv6_literal", Target::ipv6_literal, 1, 0, 0, 0, 500, false},
    ProbeCase{"empty_name", Target::empty_name, 1, 0, 0, 0, 500, false},
    ProbeCase{"bad_name", Target::bad_name, 1, 0, 0, 0, 500, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
