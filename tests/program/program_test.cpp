// quelvix, started as a monitoring agent starts it: what it prints, byte for
// byte, its exit status, how long it takes, and where its one connection
// went, in the cases that are quelvix's alone (both_programs_test.cpp holds
// those it shares with quelvix-probe). The same cases run against the Linux
// binary, under Wine against the Windows executable and under qemu-user
// against the arm64 one; see program_main.cpp.

#include "port/cases.h"
#include "prints.h"
#include "program_runner.h"
#include "support/loopback.h"
#include "support/spawn.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace quelvix::test;

constexpr long kWaitMs = quelvix::kWaitSeconds * 1000L;

Outcome run(const std::vector<std::string>& args, const SpawnOptions& options = {})
{
    return run_launched(runner().command(args), options);
}

// --- Arguments, names and output ------------------------------------------

struct HostRow {
    const char* name;
    std::vector<std::string> args;  // {p} is the listener's port
    bool dialled;
};

void PrintTo(const HostRow& row, std::ostream* os) { *os << row.name; }

class HostArgument : public testing::TestWithParam<HostRow> {};

TEST_P(HostArgument, DialsTheListenerOrPrintsZero)
{
    const HostRow& row = GetParam();
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    std::vector<std::string> args;
    for (const auto& arg : row.args)
        args.push_back(expand(arg, listener.port()));

    const Outcome o = run(args);

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(listener.drain(), row.dialled ? 1 : 0);
    if (row.dialled) {
        EXPECT_GE(result_value(o.out), 0) << testing::PrintToString(o.out);
    } else {
        EXPECT_EQ(o.out, "0" + runner().eol());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, HostArgument, testing::Values(
    HostRow{"address", {"127.0.0.1", "{p}"}, true},
    HostRow{"further_arguments_ignored", {"127.0.0.1", "{p}", "extra", "--help"}, true},
    HostRow{"localhost", {"localhost", "{p}"}, true},
    HostRow{"unresolvable_name", {"bad host!", "{p}"}, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The lookup asks for IPv4 addresses alone: a name whose first answer for any
// family is ::1 is dialled at its 127.0.0.1, not given up on. The name is
// listed in a hosts file, bound over /etc/hosts in a mount namespace of the
// run's own together with an nsswitch.conf that consults that file alone, so
// no name server is ever asked. Asked for any family, glibc answers ::1 first
// (the file lists it first, and its address sort prefers ::1 to 127.0.0.1
// anyway); asked for IPv4, 127.0.0.1 alone. Wine's resolver is the host's
// glibc, so both builds see the same answers.
TEST(Lookup, DialsTheIpv4AddressOfANameListedIpv6First)
{
    // Run by ctest only as root (program/CMakeLists.txt); run directly, say
    // so rather than fail.
    if (::geteuid() != 0)
        GTEST_SKIP() << "binding a hosts file in a mount namespace needs root";
    const TempDir dir;
    const std::string hosts =
        dir.write("hosts", "::1 dual.quelvix.test\n127.0.0.1 dual.quelvix.test\n");
    const std::string nsswitch =
        dir.write("nsswitch.conf", "passwd: files\ngroup: files\nhosts: files\n");
    ASSERT_FALSE(hosts.empty() || nsswitch.empty()) << "cannot write the resolver's files";
    // sh's $0 and $1 are the two files; the command follows them.
    constexpr char bind_both[] =
        "mount --bind \"$0\" /etc/hosts && mount --bind \"$1\" /etc/nsswitch.conf && shift && "
        "exec \"$@\"";
    const auto in_namespace = [&](const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"unshare", "--mount", "sh",    "-c",
                                         bind_both, hosts,     nsswitch};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    };
    const Outcome trial = spawn(in_namespace({"true"}));
    if (trial.status != 0)
        GTEST_SKIP() << "cannot bind a hosts file in a mount namespace: " << trial.err;

    // One port, listened on at both addresses.
    std::optional<Listener> v4, v6;
    for (int tries = 0; tries < 20 && !(v6 && v6->ok()); ++tries) {
        v4.emplace();
        ASSERT_TRUE(v4->ok()) << v4->error();
        v6.emplace(16, v4->port(), Family::v6);
    }
    ASSERT_TRUE(v6->ok()) << "cannot listen on [::1]: " << v6->error();

    const Outcome o =
        spawn(in_namespace(runner().command({"dual.quelvix.test", std::to_string(v4->port())})));

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_GE(result_value(o.out), 0) << testing::PrintToString(o.out);
    EXPECT_EQ(v4->drain(), 1) << "127.0.0.1 was not dialled";
    EXPECT_EQ(v6->drain(), 0) << "::1 was dialled";
}

// The port is read as the text it is, with no file name expansion. The
// Windows runtime can be asked to expand wildcards in the arguments against
// the working directory, and "P?" beside a file named P followed by a digit
// would then dial that file's name. Both readings have a listener.
TEST(Arguments, ReadsAPortWithAWildcardAsItsText)
{
    // P and P*10+d both free, with P in 1024..6553 so that P*10+d fits.
    std::minstd_rand pick(std::random_device{}());
    std::optional<Listener> plain, expanded;
    for (int tries = 0; tries < 50 && !(expanded && expanded->ok()); ++tries) {
        const auto p = static_cast<std::uint16_t>(1024 + pick() % (6553 - 1024 + 1));
        plain.emplace(16, p);
        if (plain->ok())
            expanded.emplace(16,
                             static_cast<std::uint16_t>(p * 10 + static_cast<int>(pick() % 10)));
    }
    ASSERT_TRUE(expanded && expanded->ok()) << "found no two free ports";
    const TempDir dir;
    ASSERT_FALSE(dir.write(std::to_string(expanded->port()), "").empty());

    // The runner names the binary by an absolute path, so it is found from
    // there; Wine too would look a relative one up in the working directory.
    const Outcome o =
        run({"127.0.0.1", std::to_string(plain->port()) + "?"}, {.working_directory = dir.path()});

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_GE(result_value(o.out), 0) << testing::PrintToString(o.out);
    EXPECT_EQ(plain->drain(), 1) << "port " << plain->port() << " was not dialled";
    EXPECT_EQ(expanded->drain(), 0) << "the file name " << expanded->port() << " was dialled";
}

// --- Timing -----------------------------------------------------------------

// The span is timed on a clock that setting the wall clock does not move:
// here the program's view of the wall clock jumps an hour ahead during the
// handshake. The preload is built for this host, so only the native Linux
// build can be given it.
TEST(Timing, IgnoresAWallClockStepDuringTheHandshake)
{
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    // ASan wants to come first among the preloads; it need not.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                     (asan != nullptr ? ":" : "") + "verify_asan_link_order=0";
    const Outcome o =
        run({"127.0.0.1", std::to_string(listener.port())},
            {.environment = {"LD_PRELOAD=" QUELVIX_STEPPED_WALL_CLOCK, asan_options}});

    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    const int ms = result_value(o.out);
    EXPECT_GE(ms, 0) << testing::PrintToString(o.out);
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(listener.drain(), 1);
}

TEST(Timing, AnswersARefusalWithZero)
{
    const RefusingPort refusing;
    const Outcome o = run({"127.0.0.1", std::to_string(refusing.port())});

    EXPECT_EQ(o.out, "0" + runner().eol());
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    // Berkeley sockets report a refused connect as writable, so the answer is
    // prompt; Winsock reports it only as an exception, which the write-only
    // wait does not watch, so it comes at the limit, and not before (a
    // wait that watched the exception set too, as quelvix-probe's does,
    // would answer at once, unlike what the README tells).
    if (runner().windows()) {
        EXPECT_GE(o.elapsed.count(), kWaitMs - 50);
        EXPECT_LE(o.elapsed.count(), kWaitMs + 2000 + runner().start_slack_ms());
    } else {
        EXPECT_LE(o.elapsed.count(), 1000 + runner().start_slack_ms());
    }
}

// The limit is kWaitSeconds (5 s by default), not a second more. Starting the program costs a few
// ms natively and anything from 0.1 to 0.7 s under Wine, so the wait is timed from the moment the
// program's SYN is seen, which leaves out the start-up whatever it cost: from there to the end of
// the run takes the limit and what ending costs.
TEST(Timing, GivesUpOnDroppedSynsAtTheLimit)
{
    SynDropper target(/*accept_late=*/false);
    Child child(runner().command({"127.0.0.1", std::to_string(target.port())}));
    const Clock::time_point started = Clock::now();
    bool syn_sent = false;
    while (!(syn_sent = syn_sent_to(target.port())) && Clock::now() - started < milliseconds(10000))
        std::this_thread::sleep_for(milliseconds(2));
    const Clock::time_point syn_seen = Clock::now();
    const Outcome o = child.finish();
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - syn_seen).count();
    std::printf("from the SYN to the end: %lld ms, in a run of %lld ms\n",
                static_cast<long long>(waited), static_cast<long long>(o.elapsed.count()));

    EXPECT_EQ(o.out, "0" + runner().eol());
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_GE(o.elapsed.count(), kWaitMs - 50);
    ASSERT_TRUE(syn_sent) << "the program's SYN was never seen";
    EXPECT_LE(waited, kWaitMs + 500) << "from the SYN to the end";
    EXPECT_EQ(target.arrivals(), 0);
}

}  // namespace
