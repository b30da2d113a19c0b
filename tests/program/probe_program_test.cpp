// quelvix-probe, started as a monitoring agent starts it: the JSON line it
// prints, read as JSON and checked key by key, its exit status, the line of
// every argument error, how long it takes, and where its one connection went.
// The same cases run against the Linux binary, under Wine against the
// Windows executable and under qemu-user against the arm64 one; see
// program_main.cpp.

#include "port/cases.h"
#include "prints.h"
#include "probe/outcome_cases.h"
#include "program_runner.h"
#include "support/loopback.h"
#include "support/spawn.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quelvix::test;

using Kind = LoopbackTarget::Kind;

Outcome run(const std::vector<std::string>& args, const SpawnOptions& options = {})
{
    return run_launched(runner().command(args), options);
}

// --- Outcomes ----------------------------------------------------------------

class Attempt : public testing::TestWithParam<OutcomeCase> {};

// The outcome table the probe's own test reads, each row's wait as SECONDS.
TEST_P(Attempt, IsReportedAsItHappened)
{
    const OutcomeCase& row = GetParam();
    const bool v6 = std::string(row.host).find(':') != std::string::npos;
    LoopbackTarget target(row.target, v6 ? Family::v6 : Family::v4);
    if (!target.ok() && v6)
        GTEST_SKIP() << "no IPv6 loopback here: " << target.error();
    ASSERT_TRUE(target.ok()) << target.error();

    const Outcome o =
        run({row.host, std::to_string(target.port()), std::to_string(row.wait_seconds)});
    EXPECT_TRUE(target.join()) << "the program's SYN was never seen";
    EXPECT_EQ(target.arrivals(), row.reaches_target ? 1 : 0);

    const auto report = expect_report(o, row.outcome_name, row.code);
    ASSERT_TRUE(report);
    std::printf("%s in %lld ms\n", o.out.c_str(), static_cast<long long>(o.elapsed.count()));
    if (report->values.contains("handshake_s")) {
        EXPECT_GT(report->ms("handshake_s"), static_cast<double>(row.min_attempt_ms)) << o.out;
        EXPECT_LE(report->ms("handshake_s"), static_cast<double>(row.max_attempt_ms)) << o.out;
    }
    EXPECT_GE(report->ms("run_s"), static_cast<double>(row.min_attempt_ms)) << o.out;
    EXPECT_LE(report->ms("run_s"), static_cast<double>(row.max_run_ms)) << o.out;
}

// A program so short of descriptors that its socket fails cannot start at
// all; that row is the library's alone.
std::vector<OutcomeCase> program_outcome_cases()
{
    std::vector<OutcomeCase> cases;
    for (const OutcomeCase& c : outcome_cases)
        if (!c.no_descriptor_left)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Attempt, testing::ValuesIn(program_outcome_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- SECONDS -----------------------------------------------------------------

struct SecondsRow {
    const char* name;
    std::vector<std::string> seconds;  // what follows HOST PORT
    // Accepted: SYNs dropped, the wait runs out after this many seconds.
    // 0: rejected with the SECONDS line, nothing dialled.
    int waits;
};

void PrintTo(const SecondsRow& row, std::ostream* os) { *os << row.name; }

class SecondsArgument : public testing::TestWithParam<SecondsRow> {};

TEST_P(SecondsArgument, BoundsTheWaitOrIsRejected)
{
    const SecondsRow& row = GetParam();
    LoopbackTarget target(row.waits > 0 ? Kind::dropping : Kind::accepting);
    ASSERT_TRUE(target.ok()) << target.error();
    std::vector<std::string> args = {"127.0.0.1", std::to_string(target.port())};
    args.insert(args.end(), row.seconds.begin(), row.seconds.end());

    const Outcome o = run(args);
    EXPECT_EQ(target.arrivals(), 0);
    if (row.waits == 0) {
        expect_prints(o, kBadSeconds);
        EXPECT_LT(o.elapsed.count(), 1000 + runner().start_slack_ms());
        return;
    }
    const auto report = expect_report(o, "timed_out", 2);
    ASSERT_TRUE(report);
    EXPECT_GE(report->ms("run_s"), row.waits * 1000 - 5) << o.out;
    // Under a second late: a wait of the wrong length is a whole second or
    // more off, and a busy machine under qemu-user wakes the program late.
    EXPECT_LE(report->ms("run_s"), row.waits * 1000 + 900) << o.out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, SecondsArgument, testing::Values(
    // An agent passes an unused $3 as an empty string.
    SecondsRow{"absent", {}, quelvix::kWaitSeconds},
    SecondsRow{"empty", {""}, quelvix::kWaitSeconds},
    SecondsRow{"one", {"1"}, 1},
    SecondsRow{"two_and_further_arguments", {"2", "extra", "--help"}, 2},
    // Leading zeros are digits like any other: decimal, never octal, and
    // never a way to an empty number and so the default.
    SecondsRow{"leading_zero", {"02"}, 2},
    SecondsRow{"leading_zero_thirty_one", {"031"}, 0},
    SecondsRow{"zeros", {"00"}, 0},
    SecondsRow{"zero", {"0"}, 0},
    SecondsRow{"thirty_one", {"31"}, 0},
    SecondsRow{"letter", {"x"}, 0},
    // Unlike the port, which is read as strtol reads it: no white space and
    // no sign before the digits.
    SecondsRow{"leading_space", {" 5"}, 0},
    SecondsRow{"plus_sign", {"+2"}, 0},
    SecondsRow{"trailing_letter", {"5x"}, 0},
    SecondsRow{"negative", {"-1"}, 0},
    SecondsRow{"fraction", {"1.5"}, 0},
    // 2^32 + 5, which a reading that wraps takes for 5.
    SecondsRow{"huge", {"4294967301"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// 30, the longest wait, is accepted, with a leading zero too: the program
// probes. A listener that accepts keeps this short, where dropped SYNs would
// hold each run for the whole 30 s.
TEST(SecondsArgument, TakesThirty)
{
    for (const char* seconds : {"30", "030"}) {
        SCOPED_TRACE(seconds);
        Listener listener;
        ASSERT_TRUE(listener.ok()) << listener.error();
        const Outcome o = run({"127.0.0.1", std::to_string(listener.port()), seconds});
        EXPECT_TRUE(expect_report(o, "connected", 0));
        EXPECT_EQ(listener.drain(), 1);
    }
}

// --- Arguments -----------------------------------------------------------------

// The arguments are counted as the split the program reads them from counts
// them. On Windows main's argc comes from the runtime's narrow vector, a
// split of its own, which may count differently: with wildcards expanded
// there (the copy built so, under Wine), "bad host!*" beside two files it
// matches is two narrow arguments and one wide one. Read as given, it is a
// host that names nothing (so no lookup leaves the machine) and a port,
// with no SECONDS after it; counted by the narrow vector, a third argument
// that is not there would be read as SECONDS. Natively no shell expands it.
TEST(Arguments, CountsThemAsItReadsThem)
{
    ASSERT_FALSE(runner().windows() && runner().wildcard_command({}).empty())
        << "the Windows build's test needs --wildcard-binary";
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const TempDir dir;
    ASSERT_FALSE(dir.write("bad host!1", "").empty());
    ASSERT_FALSE(dir.write("bad host!2", "").empty());
    const std::vector<std::string> args = {"bad host!*", std::to_string(listener.port())};

    const Outcome o =
        run_launched(runner().windows() ? runner().wildcard_command(args) : runner().command(args),
                     {.working_directory = dir.path()});
    EXPECT_TRUE(expect_report(o, "not_resolved", 4));
    EXPECT_EQ(listener.drain(), 0);
}

}  // namespace
