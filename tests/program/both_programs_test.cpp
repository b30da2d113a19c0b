// The behaviours quelvix and quelvix-probe share, one table each, run against
// whichever program the runner starts (--probe: quelvix-probe): each case
// says what the programs print in their own terms (prints.h), and where a
// program prints otherwise than the other, each program's expectation is a
// column of the row. Linked into both program_tests and probe_program_tests.

#include "port/cases.h"
#include "prints.h"
#include "program_runner.h"
#include "support/loopback.h"
#include "support/spawn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace quelvix::test;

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
TEST_P(PortArgument, DialsThatPortOrRejectsIt)
{
    const PortCase& c = GetParam();
    const bool dialled = c.verdict == quelvix::PortError::none;
    const std::uint16_t fixed_port = names_the_port(c.text) || !dialled ? 0 : c.p;
    Listener listener(16, fixed_port);
    if (!listener.ok() && fixed_port != 0)
        GTEST_SKIP() << "cannot listen on port " << fixed_port << ": " << listener.error();
    ASSERT_TRUE(listener.ok()) << listener.error();

    const Outcome o = run({"127.0.0.1", quelvix::test::expand(c.text, listener.port())});

    if (dialled) {
        EXPECT_LT(expect_prints(o, kProbed), 1000);
        EXPECT_EQ(listener.drain(), 1)
            << "the listener on " << listener.port() << " was not dialled";
    } else {
        expect_prints(o, kBadPort);
        EXPECT_EQ(listener.drain(), 0) << "a rejected port text made a connection";
        EXPECT_LT(o.elapsed.count(), 2000 + runner().start_slack_ms());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PortArgument, testing::ValuesIn(quelvix::test::port_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Look-alikes ------------------------------------------------------------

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
    Prints prints;                  // a bad port, or a host that names nothing
};

void PrintTo(const LookAlikeRow& row, std::ostream* os) { *os << row.name; }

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

    expect_prints(o, row.prints);
    EXPECT_EQ(listener.drain(), 0) << "the look-alike's listener was dialled";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, LookAlikeArgument, testing::Values(
    LookAlikeRow{"full_width_port", {"127.0.0.1", "{fp}"}, kBadPort},
    LookAlikeRow{"full_width_plus", {"127.0.0.1", "\xef\xbc\x8b{p}"}, kBadPort},          // U+FF0B
    LookAlikeRow{"ideographic_space", {"127.0.0.1", "\xe3\x80\x80{p}"}, kBadPort},        // U+3000
    LookAlikeRow{"full_width_address",
                 {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x90.\xef\xbc\x90.\xef\xbc\x91", "{p}"},
                 probed("not_resolved")},                                               // 127.0.0.1
    LookAlikeRow{"full_width_name",
                 {"\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c"
                  "\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94", "{p}"},
                 probed("not_resolved")},                                               // localhost
    // One argument with full-width quotes (U+FF02) and a space: read as
    // quotes, as the narrow vector's best-fit mapping reads them, the
    // command line splits into one argument more: an address and a port,
    // and for quelvix-probe a third that SECONDS would be read from. As
    // given there are two: a host that names nothing, and the port.
    LookAlikeRow{"full_width_quotes", {"127.0.0.1\xef\xbc\x82 \xef\xbc\x82{p}", "{p}"},
                 probed("not_resolved")}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- Where the line goes ------------------------------------------------------

// A monitoring agent may stop reading before the line is written, and a cron
// job's output file may be at its size limit. Either way the write fails; the
// exit status must still be the program's own, not a signal's.
TEST(Output, KeepsItsExitStatusWhenItsLineCannotBeWritten)
{
    const RefusingPort refusing;
    const std::string port = std::to_string(refusing.port());
    const struct {
        std::vector<std::string> args;
        int quelvix, probe;  // each program's status
    } rows[] = {
        {{"127.0.0.1"}, 1, 1},
        {{"127.0.0.1", "0"}, 1, 1},
        // quelvix reads no SECONDS; quelvix-probe rejects 0.
        {{"127.0.0.1", port, "0"}, 0, 1},
        {{"127.0.0.1", port}, 0, 0},
    };
    for (const auto& sink : unwritable_stdouts()) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(sink.name) + ", " + testing::PrintToString(row.args));
            const Outcome o = run(row.args, sink.options);
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.status, runner().probe() ? row.probe : row.quelvix);
            EXPECT_EQ(o.err, "");
        }
    }
}

// --- Memory -------------------------------------------------------------------

// Running out of memory must end in the program's own line and status, never
// in a crash or a word on stderr. On Linux the programs allocate nothing of
// their own before the probe; what needs memory is the lookup's answer, so a
// process with none left reports a probe that failed and dials nothing (a
// name too long to be one is refused before any memory is asked for). On
// Windows the arguments are converted into memory of the program's own, in
// two allocations; either one failing is an argument failure, whatever the
// arguments, and a copy whose third allocation would fail runs normally.
TEST(Memory, EndsQuietlyWhenMemoryRunsOut)
{
    ASSERT_FALSE(runner().windows() && runner().failing_malloc_command({}).empty())
        << "the Windows build's test needs --failing-malloc-binary";
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const std::string port = std::to_string(listener.port());
    // A Windows command line holds at most 32767 characters.
    const std::string long_host(runner().windows() ? 10000 : 100000, 'a');

    struct Row {
        const char* name;
        std::vector<std::string> args;
        Prints quelvix, probe;
        int fail_from;  // Windows: the first allocation that fails
        bool dialled;
    };
    const Row linux_rows[] = {
        {"no arguments", {}, kUsage, kUsage, 0, false},
        {"bad port", {"127.0.0.1", "0"}, kBadPort, kBadPort, 0, false},
        {"bad seconds", {"127.0.0.1", port, "31"}, probed("failed"), kBadSeconds, 0, false},
        {"address", {"127.0.0.1", port}, probed("failed"), probed("failed"), 0, false},
        {"long host",
         {long_host, port, "1"},
         probed("not_resolved"),
         probed("not_resolved"),
         0,
         false},
    };
    const Row windows_rows[] = {
        {"no arguments, 1st allocation", {}, kNoArguments, kNoArguments, 1, false},
        {"address, 1st allocation", {"127.0.0.1", port}, kNoArguments, kNoArguments, 1, false},
        {"address, 2nd allocation", {"127.0.0.1", port, "1"}, kNoArguments, kNoArguments, 2, false},
        {"long host, 2nd allocation", {long_host, port}, kNoArguments, kNoArguments, 2, false},
        {"address, 3rd allocation", {"127.0.0.1", port}, kProbed, kProbed, 3, true},
    };
    for (const Row& row : runner().windows() ? std::span<const Row>(windows_rows)
                                             : std::span<const Row>(linux_rows)) {
        SCOPED_TRACE(row.name);
        const Outcome o = runner().windows()
                              ? spawn(runner().failing_malloc_command(row.args),
                                      {.environment = {"QUELVIX_FAIL_MALLOC_FROM=" +
                                                       std::to_string(row.fail_from)}})
                              : run(row.args, {.environment = {runner().preload_entry()}});

        expect_prints(o, runner().probe() ? row.probe : row.quelvix);
        EXPECT_EQ(listener.drain(), row.dialled ? 1 : 0);
    }
}

// Each allocation failing alone, in turn, as a torture run fails them: an
// unchecked one shows only when it fails while the others succeed (on
// Windows the argument reading's second block is asked for after the first,
// so failing every allocation from the Nth on never fails the first one
// alone). The arguments are good ones, so whichever fails, the program ends
// with a probe's answer (status 0) or, when its arguments could not be read,
// that line (status 1): never another argument's complaint, a crash or a
// word on stderr, and one connection at most a run.
TEST(Memory, EndsWithItsOwnLineWhenAnyOneAllocationFails)
{
    ASSERT_FALSE(runner().windows() && runner().failing_malloc_command({}).empty())
        << "the Windows build's test needs --failing-malloc-binary";
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    bool finished = false;
    const auto runs =
        fail_each_allocation({"127.0.0.1", std::to_string(listener.port()), "1"}, 500, finished);
    std::printf("%zu allocations, each failed alone\n", runs.size());
    EXPECT_TRUE(finished) << "more than 500 allocations";
    EXPECT_FALSE(runs.empty()) << "no allocation failed: the failing malloc never ran";
    for (const auto& [n, o] : runs) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing alone");
        if (o.status == 1) {
            expect_prints(o, kNoArguments);
        } else {
            expect_some_probe(o);
        }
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
TEST(Memory, EndsWithItsOwnLineUnderATightAddressSpaceLimit)
{
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const AddressSpaceBand band = tight_address_space_band();
    ASSERT_LE(band.from, band.to) << "the program does not start in 64 MiB";

    const std::string port = std::to_string(listener.port());
    // A host longer than a name may be: refused without asking any server.
    const std::string long_host(300, 'h');
    const struct {
        const char* name;
        std::vector<std::string> args;
        Prints quelvix, probe;  // kProbed: a probe's answer, whatever its outcome
    } rows[] = {
        {"bad port", {"127.0.0.1", "x"}, kBadPort, kBadPort},
        {"long host, bad port", {long_host, "0"}, kBadPort, kBadPort},
        {"long host, bad seconds", {long_host, port, "0"}, kProbed, kBadSeconds},
        {"valid probe", {"127.0.0.1", port}, kProbed, kProbed},
    };
    int past_loader = 0;
    for (unsigned long bytes = band.from; bytes <= band.to; bytes += 4096) {
        for (const auto& row : rows) {
            const Outcome o = run(row.args, {.address_space_limit = bytes});
            listener.drain();
            if (o.status == 127)  // refused by the loader
                continue;
            ++past_loader;
            SCOPED_TRACE(std::string(row.name) + " with RLIMIT_AS " + std::to_string(bytes));
            const Prints& expected = runner().probe() ? row.probe : row.quelvix;
            if (expected.says == Says::probed) {
                expect_some_probe(o);
            } else {
                expect_prints(o, expected);
            }
            if (HasFailure())
                return;
        }
    }
    std::printf("RLIMIT_AS %lu..%lu in 4 KiB steps: %d of %zu runs got past the loader\n",
                band.from, band.to, past_loader,
                std::size(rows) * ((band.to - band.from) / 4096 + 1));
    EXPECT_GT(past_loader, 0);
}

// --- Timing -----------------------------------------------------------------

// A real ~1000 ms handshake, measured whatever descriptor number the socket
// gets: the lowest free one, one far above 1024, past what a select() bitmap
// holds, from a parent that leaves many descriptors open, or 0 from a daemon
// that has closed standard input.
TEST(Timing, MeasuresARetransmittedHandshake)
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
        EXPECT_EQ(target.arrivals(), 1);
        const double ms = expect_prints(o, kProbed);
        EXPECT_GE(ms, 900) << testing::PrintToString(o.out);
        EXPECT_LE(ms, 2000) << testing::PrintToString(o.out);
    }
}

}  // namespace
