// The built program, started as a monitoring agent starts it: what it prints,
// byte for byte, its exit status, how long it takes, and where its one
// connection went. The same cases run against the Linux binary and, under
// Wine, against the Windows executable; see program_main.cpp.

#include "port/cases.h"
#include "program_runner.h"
#include "support/loopback.h"
#include "support/spawn.h"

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

std::string usage_line() { return "Usage: quelvix <host/ip> <port>" + runner().eol(); }
std::string failure_line() { return "0" + runner().eol(); }

// Returns the number a result line holds, or -1 when the line is anything but
// bare decimal digits and the platform's line end.
int result_value(const std::string& out)
{
    const std::string eol = runner().eol();
    if (out.size() <= eol.size() || out.size() > 9 + eol.size() ||
        out.compare(out.size() - eol.size(), eol.size(), eol) != 0)
        return -1;
    const std::string digits = out.substr(0, out.size() - eol.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0'))
        return -1;
    return std::stoi(digits);
}

Outcome run(const std::vector<std::string>& args, const SpawnOptions& options = {})
{
    return spawn(runner().command(args), options);
}

// --- The port argument ----------------------------------------------------

class PortArgument : public testing::TestWithParam<PortCase> {};

// Every case listens on the port that its text names, or that a wrong reading
// of it would dial (a wrapped value, a dropped sign, hexadecimal), so a
// connection to it tells a wrong reading from a right one. A text that names
// a port of its own (the lowest and the highest) is listened to there.
TEST_P(PortArgument, DialsThatPortOrFailsWithoutConnecting)
{
    const PortCase& c = GetParam();
    const bool dialled = c.verdict == quelvix::PortError::none;
    const std::uint16_t fixed_port = names_the_port(c.text) || !dialled ? 0 : c.p;
    Listener listener(16, fixed_port);
    if (!listener.ok() && fixed_port != 0)
        GTEST_SKIP() << "cannot listen on port " << fixed_port << ": " << listener.error();
    ASSERT_TRUE(listener.ok()) << listener.error();
    const std::string text = quelvix::test::expand(c.text, listener.port());

    const Outcome o = run({"127.0.0.1", text});

    EXPECT_EQ(o.err, "");
    if (dialled) {
        EXPECT_EQ(o.status, 0);
        const int ms = result_value(o.out);
        EXPECT_GE(ms, 0) << "not a result line: " << testing::PrintToString(o.out);
        EXPECT_LT(ms, 1000);
        EXPECT_EQ(listener.drain(), 1)
            << "the listener on " << listener.port() << " was not dialled";
    } else {
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, failure_line());
        EXPECT_EQ(listener.drain(), 0) << "a rejected port text made a connection";
        EXPECT_LT(o.elapsed.count(), 2000 + runner().start_slack_ms());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PortArgument, testing::ValuesIn(quelvix::test::port_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Arguments, names and output ------------------------------------------

TEST(Program, PrintsUsageForMissingArguments)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"127.0.0.1"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Outcome o = run(args);
        EXPECT_EQ(o.out, usage_line());
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 1);
    }
}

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
TEST(Program, DialsTheIpv4AddressOfANameListedIpv6First)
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
TEST(Program, ReadsAPortWithAWildcardAsItsText)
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

// Characters that only look like digits, signs, spaces, quotes or an address.
// The narrow argument vector on Windows is made with best-fit mapping, which
// turns each of them into its ASCII look-alike; read that way the text would
// reach the look-alike's target. Each row listens on the look-alike port, so
// any connection there is the fault. Both builds give the same answers: on
// Linux the resolver refuses such a name as no valid host name before it asks
// any name server, and the Windows build never looks it up.
struct LookAlikeRow {
    const char* name;
    std::vector<std::string> args;  // {p}: the port, {fp}: it in full-width digits
    bool rejected_as_port;          // else: taken as a host that names nothing
};

void PrintTo(const LookAlikeRow& row, std::ostream* os) { *os << row.name; }

std::string full_width_digits(std::uint16_t port)
{
    std::string out;
    for (const char c : std::to_string(port)) {
        out += "\xef\xbc";  // U+FF10 + digit, in UTF-8
        out += static_cast<char>(0x90 + (c - '0'));
    }
    return out;
}

class LookAlikeArgument : public testing::TestWithParam<LookAlikeRow> {};

TEST_P(LookAlikeArgument, IsTakenForTheTextItIs)
{
    const LookAlikeRow& row = GetParam();
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    std::vector<std::string> args;
    for (auto arg : row.args) {
        for (auto at = arg.find("{fp}"); at != std::string::npos; at = arg.find("{fp}"))
            arg.replace(at, 4, full_width_digits(listener.port()));
        args.push_back(expand(arg, listener.port()));
    }

    // The arguments reach Wine as UTF-8 and so as the characters they are.
    const Outcome o = run(args, {.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}});

    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, failure_line());
    EXPECT_EQ(o.status, row.rejected_as_port ? 1 : 0);
    EXPECT_EQ(listener.drain(), 0) << "the look-alike's listener was dialled";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, LookAlikeArgument, testing::Values(
    LookAlikeRow{"full_width_port", {"127.0.0.1", "{fp}"}, true},
    LookAlikeRow{"full_width_plus", {"127.0.0.1", "\xef\xbc\x8b{p}"}, true},          // U+FF0B
    LookAlikeRow{"ideographic_space", {"127.0.0.1", "\xe3\x80\x80{p}"}, true},        // U+3000
    LookAlikeRow{"full_width_address",
                 {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x90.\xef\xbc\x90.\xef\xbc\x91", "{p}"},
                 false},                                                            // 127.0.0.1
    LookAlikeRow{"full_width_name",
                 {"\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c"
                  "\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94", "{p}"},
                 false},                                                            // localhost
    // One argument with full-width quotes (U+FF02) and a space: read as
    // quotes, '127.0.0.1" "{p}' splits into an address and a port.
    LookAlikeRow{"full_width_quotes", {"127.0.0.1\xef\xbc\x82 \xef\xbc\x82{p}", "{p}"}, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A monitoring agent may stop reading before the line is written, and a cron
// job's output file may be at its size limit. Either way the write fails; the
// exit status must still be the program's own, not a signal's.
TEST(Program, KeepsItsExitStatusWhenItsLineCannotBeWritten)
{
    const RefusingPort refusing;
    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"127.0.0.1"}, 1},
        {{"127.0.0.1", "0"}, 1},
        {{"127.0.0.1", std::to_string(refusing.port())}, 0},
    };
    for (const auto& sink : unwritable_stdouts()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(sink.name) + ", " + testing::PrintToString(row.args));
            const Outcome o = run(row.args, sink.options);
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.status, row.status);
            EXPECT_EQ(o.err, "");
        }
    }
}

// Running out of memory must end in the program's own line and status, never
// in a crash or a word on stderr. On Linux the program allocates nothing of
// its own before the probe; what needs memory is the lookup's answer, so a
// process with none left measures nothing (0, status 0) and dials nothing.
// On Windows the arguments are converted into memory of the program's own,
// in two allocations; either one failing is an argument failure (the
// failure line, status 1), whatever the arguments, and a copy whose third
// allocation would fail runs normally.
TEST(Program, EndsQuietlyWhenMemoryRunsOut)
{
    ASSERT_FALSE(runner().windows() && runner().failing_malloc_command({}).empty())
        << "the Windows build's test needs --failing-malloc-binary";
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const std::string port = std::to_string(listener.port());
    // A Windows command line holds at most 32767 characters.
    const std::string long_host(runner().windows() ? 10000 : 100000, 'a');
    const std::string probed = "0" + runner().eol();

    struct Row {
        const char* name;
        std::vector<std::string> args;
        int fail_from;  // Windows: the first allocation that fails
        std::string out;
        int status;
        bool dialled;
    };
    const Row linux_rows[] = {
        {"no arguments", {}, 0, usage_line(), 1, false},
        {"bad port", {"127.0.0.1", "0"}, 0, failure_line(), 1, false},
        {"address", {"127.0.0.1", port}, 0, probed, 0, false},
        {"long host", {long_host, port}, 0, probed, 0, false},
    };
    const Row windows_rows[] = {
        {"no arguments, 1st allocation", {}, 1, failure_line(), 1, false},
        {"address, 1st allocation", {"127.0.0.1", port}, 1, failure_line(), 1, false},
        {"address, 2nd allocation", {"127.0.0.1", port}, 2, failure_line(), 1, false},
        {"long host, 2nd allocation", {long_host, port}, 2, failure_line(), 1, false},
        {"address, 3rd allocation", {"127.0.0.1", port}, 3, "", 0, true},
    };
    for (const Row& row : runner().windows() ? std::span<const Row>(windows_rows)
                                             : std::span<const Row>(linux_rows)) {
        SCOPED_TRACE(row.name);
        const Outcome o = runner().windows()
                              ? spawn(runner().failing_malloc_command(row.args),
                                      {.environment = {"QUELVIX_FAIL_MALLOC_FROM=" +
                                                       std::to_string(row.fail_from)}})
                              : run(row.args, {.environment = {runner().preload_entry()}});

        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, row.status);
        EXPECT_EQ(o.err, "");
        if (row.dialled) {
            EXPECT_GE(result_value(o.out), 0) << testing::PrintToString(o.out);
        } else {
            EXPECT_EQ(o.out, row.out);
        }
        EXPECT_EQ(listener.drain(), row.dialled ? 1 : 0);
    }
}

// Each allocation failing alone, in turn, as a torture run fails them: an
// unchecked one shows only when it fails while the others succeed (on
// Windows the argument reading's second block is asked for after the first,
// so failing every allocation from the Nth on never fails the first one
// alone). Whichever fails, the program ends with a line of its own and its
// status, never a crash or a word on stderr: a result (status 0) or the
// failure line (status 1), one connection at most a run.
TEST(Program, EndsWithItsOwnLineWhenAnyOneAllocationFails)
{
    ASSERT_FALSE(runner().windows() && runner().failing_malloc_command({}).empty())
        << "the Windows build's test needs --failing-malloc-binary";
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    bool finished = false;
    const auto runs =
        fail_each_allocation({"127.0.0.1", std::to_string(listener.port())}, 500, finished);
    std::printf("%zu allocations, each failed alone\n", runs.size());
    EXPECT_TRUE(finished) << "more than 500 allocations";
    EXPECT_FALSE(runs.empty()) << "no allocation failed: the failing malloc never ran";
    for (const auto& [n, o] : runs) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing alone");
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.err, "");
        const bool measured = o.status == 0 && result_value(o.out) >= 0;
        const bool failed = o.status == 1 && o.out == failure_line();
        EXPECT_TRUE(measured || failed) << testing::PrintToString(o.out) << ", status " << o.status;
    }
    // One connection at most a run, the last one's (nothing failed) among them.
    EXPECT_LE(listener.drain(), static_cast<int>(runs.size()) + 1);
}

// With too little address space the loader refuses the program (status 127,
// before main). Just above that, the program starts but the C library may
// find no memory for what it allocates on the way: stdout's buffer, the
// lookup's answer. Every run that got past the loader must still end with its
// own line and status, never an abort or a word on stderr. The band is a
// Linux program's own: the Windows build cannot be held to it, and under
// qemu-user the limit would fall on the emulator (win64/ and arm64/ register
// it as such).
TEST(Program, EndsWithItsOwnLineUnderATightAddressSpaceLimit)
{
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const auto limited = [](const std::vector<std::string>& args, unsigned long bytes) {
        return run(args, {.address_space_limit = bytes});
    };
    const auto refused_by_loader = [](const Outcome& o) { return o.status == 127; };
    const AddressSpaceBand band = tight_address_space_band();
    ASSERT_LE(band.from, band.to) << "the program does not start in 64 MiB";

    const struct {
        const char* name;
        std::vector<std::string> args;
        bool probes;
    } rows[] = {
        {"bad port", {"127.0.0.1", "x"}, false},
        {"long host, bad port", {std::string(100, 'h'), "0"}, false},
        {"valid probe", {"127.0.0.1", std::to_string(listener.port())}, true},
    };
    const unsigned long from = band.from;
    const unsigned long to = band.to;
    int past_loader = 0;
    for (unsigned long bytes = from; bytes <= to; bytes += 4096) {
        for (const auto& row : rows) {
            const Outcome o = limited(row.args, bytes);
            listener.drain();
            if (refused_by_loader(o))
                continue;
            ++past_loader;
            SCOPED_TRACE(std::string(row.name) + " with RLIMIT_AS " + std::to_string(bytes));
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.err, "");
            if (row.probes) {
                EXPECT_EQ(o.status, 0);
                EXPECT_GE(result_value(o.out), 0) << testing::PrintToString(o.out);
            } else {
                EXPECT_EQ(o.status, 1);
                EXPECT_EQ(o.out, failure_line());
            }
            if (HasFailure())
                return;
        }
    }
    std::printf("RLIMIT_AS %lu..%lu in 4 KiB steps: %d of %zu runs got past the loader\n", from, to,
                past_loader, std::size(rows) * ((to - from) / 4096 + 1));
    EXPECT_GT(past_loader, 0);
}

// --- Timing -----------------------------------------------------------------

// A real ~1000 ms handshake, measured whatever descriptor number the socket
// gets: the lowest free one, one far above 1024, past what a select() bitmap
// holds, from a parent that leaves many descriptors open, or 0 from a daemon
// that has closed standard input.
TEST(Program, MeasuresARetransmittedHandshake)
{
    const struct {
        const char* name;
        SpawnOptions options;
    } rows[] = {
        {"lowest free", {}},
        {"above 1024", {.fill_descriptors_to = 1500}},
        {"descriptor 0", {.stdin_closed = true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SynDropper target(/*accept_late=*/true);
        const Outcome o = run({"127.0.0.1", std::to_string(target.port())}, row.options);
        EXPECT_TRUE(target.join()) << "the program's SYN was never seen";

        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        const int ms = result_value(o.out);
        EXPECT_GE(ms, 900) << testing::PrintToString(o.out);
        EXPECT_LE(ms, 2000);
        EXPECT_EQ(target.arrivals(), 1);
    }
}

// The span is timed on a clock that setting the wall clock does not move:
// here the program's view of the wall clock jumps an hour ahead during the
// handshake. The preload is built for this host, so only the native Linux
// build can be given it.
TEST(Program, IgnoresAWallClockStepDuringTheHandshake)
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

TEST(Program, AnswersARefusalWithZero)
{
    const RefusingPort refusing;
    const Outcome o = run({"127.0.0.1", std::to_string(refusing.port())});

    EXPECT_EQ(o.out, "0" + runner().eol());
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    // Berkeley sockets report a refused connect as writable, so the answer is
    // prompt; Winsock reports it only as an exception, which the write-only
    // wait does not watch, so it comes at the 5 s limit, and not before (a
    // wait that watched the exception set too, as quelvix-probe's does,
    // would answer at once, unlike what the README tells).
    if (runner().windows()) {
        EXPECT_GE(o.elapsed.count(), 4950);
        EXPECT_LE(o.elapsed.count(), 5000 + 2000 + runner().start_slack_ms());
    } else {
        EXPECT_LE(o.elapsed.count(), 1000 + runner().start_slack_ms());
    }
}

// The limit is 5 s, not 6. Starting the program costs a few ms natively and
// anything from 0.1 to 0.7 s under Wine, so the wait is timed from the moment
// the program's SYN is seen, which leaves out the start-up whatever it cost:
// from there to the end of the run takes 5 s and what ending costs.
TEST(Program, GivesUpOnDroppedSynsAfterFiveSeconds)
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
    EXPECT_GE(o.elapsed.count(), 4950);
    ASSERT_TRUE(syn_sent) << "the program's SYN was never seen";
    EXPECT_LE(waited, 5500) << "from the SYN to the end";
    EXPECT_EQ(target.arrivals(), 0);
}

}  // namespace
