// The probe called directly: one table of outcomes run through probe_connect,
// with either wait, and through probe_connect_ms, against loopback targets
// whose outcome we arrange. Each case checks where the connection went, what
// was reported and measured, how long the call took, and that nothing was
// left open.

#include "probe/probe.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace quelvix::test;

using Kind = LoopbackTarget::Kind;
using std::chrono::nanoseconds;

constexpr std::int64_t kMs = 1'000'000;  // nanoseconds

struct OutcomeRow {
    const char* name;
    const char* host;
    Kind target;  // listening on the same family as the host
    int wait_seconds;
    // attempt_ns, in ms: 0 and 0 when no connect request is to be made.
    std::int64_t min_attempt_ms, max_attempt_ms;
    std::int64_t max_elapsed_ms;  // the whole call; at least the attempt
    ProbeOutcome outcome;
    bool reaches_target;  // a completed connection at the listener
    bool dials;           // a SYN reaches the target at all
    // The probe's process has no descriptor left for its socket.
    bool no_descriptor_left = false;
};

void PrintTo(const OutcomeRow& row, std::ostream* os) { *os << row.name; }

// The three ways in: probe_connect watching writability alone, or the
// exception set too, and probe_connect_ms (writability alone, in ms).
enum class Call { writable, or_failed, ms };

const char* call_name(Call call)
{
    switch (call) {
    case Call::writable:
        return "writable";
    case Call::or_failed:
        return "or_failed";
    case Call::ms:
        break;
    }
    return "ms";
}

void PrintTo(Call call, std::ostream* os) { *os << call_name(call); }

// Lowers the soft descriptor limit to the lowest free descriptor for as long
// as it lives, so that the next socket() fails with EMFILE; restores it.
class NoDescriptorLeft {
public:
    NoDescriptorLeft()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        ::close(lowest);
        const rlimit limit{static_cast<rlim_t>(lowest), saved_.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;
    ~NoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

class Probe : public testing::TestWithParam<std::tuple<OutcomeRow, Call>> {};

TEST_P(Probe, ReportsWhatHappenedAndReleasesEverything)
{
    const auto& [row, call] = GetParam();
    const bool v6 = std::string(row.host).find(':') != std::string::npos;
    LoopbackTarget target(row.target, v6 ? Family::v6 : Family::v4);
    if (!target.ok() && v6)
        GTEST_SKIP() << "no IPv6 loopback here: " << target.error();
    ASSERT_TRUE(target.ok()) << target.error();

    const int fds_before = open_fd_count();
    ProbeResult result{};
    std::int32_t ms = -1;
    std::optional<NoDescriptorLeft> no_descriptor;
    if (row.no_descriptor_left)
        no_descriptor.emplace();
    const auto start = Clock::now();
    if (call == Call::ms) {
        ms = probe_connect_ms(row.host, target.port(), row.wait_seconds);
    } else {
        result = probe_connect(row.host, target.port(), row.wait_seconds,
                               call == Call::writable ? ProbeWait::writable
                                                      : ProbeWait::writable_or_failed);
    }
    const std::int64_t elapsed_ns = nanoseconds(Clock::now() - start).count();
    no_descriptor.reset();
    if (row.dials) {
        EXPECT_TRUE(target.join()) << "the probe's SYN was never seen";
    }
    EXPECT_EQ(open_fd_count(), fds_before) << "a descriptor was left open";
    EXPECT_EQ(target.arrivals(), row.reaches_target ? 1 : 0);

    // Bounds are wide enough for a loaded two-core machine and narrow enough
    // to tell a real 1000 ms handshake from 0, and a wait from a prompt answer.
    const std::int64_t elapsed_ms = elapsed_ns / kMs;
    EXPECT_LE(elapsed_ms, row.max_elapsed_ms);
    EXPECT_GE(elapsed_ms, row.min_attempt_ms);
    if (call == Call::ms) {
        // The bare number: the handshake's whole ms, or 0 for any failure.
        const bool up = row.outcome == ProbeOutcome::connected;
        EXPECT_GE(ms, up ? row.min_attempt_ms : 0);
        EXPECT_LE(ms, up ? row.max_attempt_ms : 0);
        return;
    }
    EXPECT_EQ(result.outcome, row.outcome);
    if (row.max_attempt_ms == 0) {
        EXPECT_EQ(result.attempt_ns, 0) << "a time for a connect request that was never made";
    } else {
        EXPECT_GT(result.attempt_ns, 0);
        EXPECT_GE(result.attempt_ns, row.min_attempt_ms * kMs);
        EXPECT_LE(result.attempt_ns, row.max_attempt_ms * kMs);
    }
    // Every row looks its host up, and the lookup lies outside the attempt.
    EXPECT_GT(result.lookup_ns, 0) << "the lookup was not timed";
    EXPECT_LE(result.lookup_ns + result.attempt_ns, elapsed_ns);
}

// clang-format off
const OutcomeRow outcome_rows[] = {
    {"connected", "127.0.0.1", Kind::accepting, 2, 0, 100, 500, ProbeOutcome::connected, true, true},
    {"connected_by_name", "localhost", Kind::accepting, 2, 0, 100, 500, ProbeOutcome::connected, true, true},
    // A real ~1000 ms handshake: the first SYN dropped, the retransmission taken.
    {"retransmitted", "127.0.0.1", Kind::accepting_late, 3, 900, 2000, 2500, ProbeOutcome::connected, true, true},
    {"refused", "127.0.0.1", Kind::refusing, 2, 0, 100, 500, ProbeOutcome::refused, false, true},
    // Every SYN dropped: the 1 s wait runs out, and nothing sooner ends it.
    {"timed_out", "127.0.0.1", Kind::dropping, 1, 995, 1500, 1500, ProbeOutcome::timed_out, false, true},
    // ICMP errors for the SYN, from an nft rule in a namespace of the test's own:
    // a port-unreachable is a refusal, the prohibitions are unreachable.
    {"port_unreachable", "127.0.0.1", Kind::port_unreachable, 3, 0, 100, 500, ProbeOutcome::refused, false, true},
    {"host_unreachable", "127.0.0.1", Kind::host_unreachable, 3, 0, 100, 500, ProbeOutcome::unreachable, false, true},
    {"net_unreachable", "127.0.0.1", Kind::net_unreachable, 3, 0, 100, 500, ProbeOutcome::unreachable, false, true},
    {"admin_prohibited", "127.0.0.1", Kind::admin_prohibited, 3, 0, 100, 500, ProbeOutcome::unreachable, false, true},
    {"protocol_unreachable", "127.0.0.1", Kind::protocol_unreachable, 3, 0, 100, 500, ProbeOutcome::failed, false, true},
    // No descriptor for the socket: a failure before any connect request.
    {"no_descriptor", "127.0.0.1", Kind::accepting, 2, 0, 0, 500, ProbeOutcome::failed, false, false, true},
    // The lookup asks for IPv4 alone, so an IPv6 listener must see nothing.
    {"ipv6_literal", "::1", Kind::accepting, 1, 0, 0, 500, ProbeOutcome::not_resolved, false, false},
    // Names the resolver rejects without asking any server.
    {"empty_name", "", Kind::accepting, 1, 0, 0, 500, ProbeOutcome::not_resolved, false, false},
    {"bad_name", "bad host!", Kind::accepting, 1, 0, 0, 500, ProbeOutcome::not_resolved, false, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Outcomes, Probe,
                         testing::Combine(testing::ValuesIn(outcome_rows),
                                          testing::Values(Call::writable, Call::or_failed,
                                                          Call::ms)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    call_name(std::get<1>(info.param));
                         });

}  // namespace
