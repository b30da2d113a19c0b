// The probe called directly: the table of outcomes (outcome_cases.h, which
// quelvix-probe's program test reads too) run through probe_connect,
// with either wait, and through probe_connect_ms, against loopback targets
// whose outcome we arrange. Each case checks where the connection went, what
// was reported and measured, how long the call took, and that nothing was
// left open.

#include "outcome_cases.h"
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

class Connect : public testing::TestWithParam<std::tuple<OutcomeCase, Call>> {};

TEST_P(Connect, ReportsWhatHappenedAndReleasesEverything)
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
    EXPECT_LE(elapsed_ms, row.max_call_ms);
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

INSTANTIATE_TEST_SUITE_P(Outcomes, Connect,
                         testing::Combine(testing::ValuesIn(outcome_cases),
                                          testing::Values(Call::writable, Call::or_failed,
                                                          Call::ms)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    call_name(std::get<1>(info.param));
                         });

}  // namespace
