// The behaviours quelvix and quelvix-probe share, one table each, run against
// whichever program the runner starts (--probe: quelvix-probe): each case
// says what the programs print in their own terms (prints.h), and where a
// program prints otherwise than the other, each program's expectation is a
// column of the row; a row for quelvix-probe's list form, which quelvix has
// not, says kNoSuchForm in quelvix's column and runs against quelvix-probe
// alone. Linked into both program_tests and probe_program_tests.

#include "list_line.h"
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
    return run_launched(runner().command(args), options);
}

// A list for quelvix-probe's list form, by address: a target that connects
// and one that is refused.
std::string list_of(const Listener& listener, const RefusingPort& refusing)
{
    return "127.0.0.1:" + std::to_string(listener.port()) +
           " 127.0.0.1:" + std::to_string(refusing.port());
}

// --- Arguments it cannot take ---------------------------------------------------

// Too few arguments print the usage line, and a bad one that program's line
// for it (quelvix's is "0"), with status 1 and nothing dialled. quelvix-probe
// names the argument in a line that is not JSON, so that a monitoring item
// that parses the line fails with it as its error. quelvix reads no
// SECONDS: a third argument is left unread, and it probes.
struct ArgumentRow {
    const char* name;
    std::vector<std::string> args;  // {p} is the listener's port
    Prints quelvix, probe;          // each program's line
};

void PrintTo(const ArgumentRow& row, std::ostream* os) { *os << row.name; }

class ArgumentError : public testing::TestWithParam<ArgumentRow> {};

TEST_P(ArgumentError, PrintsItsLine)
{
    const ArgumentRow& row = GetParam();
    const Prints& expected = runner().probe() ? row.probe : row.quelvix;
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    std::vector<std::string> args;
    for (const auto& arg : row.args)
        args.push_back(expand(arg, listener.port()));

    const Outcome o = run(args);

    expect_prints(o, expected);
    const bool probed = expected.says == Says::probed;
    if (runner().probe() && !probed) {
        EXPECT_NE(read_report(o.out).error, "");
    }
    EXPECT_EQ(listener.drain(), probed ? 1 : 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ArgumentError, testing::Values(
    ArgumentRow{"no_arguments", {}, kUsage, kUsage},
    ArgumentRow{"host_alone", {"127.0.0.1"}, kUsage, kUsage},
    ArgumentRow{"empty_port", {"127.0.0.1", ""}, kBadPort, kBadPort},
    ArgumentRow{"port_zero", {"127.0.0.1", "0"}, kBadPort, kBadPort},
    ArgumentRow{"port_too_high", {"127.0.0.1", "65536"}, kBadPort, kBadPort},
    // The port is named first when both are bad.
    ArgumentRow{"port_and_seconds", {"127.0.0.1", "x", "0"}, kBadPort, kBadPort},
    ArgumentRow{"seconds", {"127.0.0.1", "{p}", "0"}, kProbed, kBadSeconds}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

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
// arguments, and a copy whose third allocation would fail runs normally. A
// list asks for memory of its own for its targets before it dials any: with
// none, it prints the out-of-memory line.
TEST(Memory, EndsQuietlyWhenMemoryRunsOut)
{
    ASSERT_FALSE(runner().windows() && runner().failing_malloc_command({}).empty())
        << "the Windows build's test needs --failing-malloc-binary";
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const std::string port = std::to_string(listener.port());
    // A Windows command line holds at most 32767 characters.
    const std::string long_host(runner().windows() ? 10000 : 100000, 'a');
    const RefusingPort refusing;
    const std::vector<std::string> list = {"--list", "1", list_of(listener, refusing),
                                           "bad\"entry"};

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
        {"list", list, kNoSuchForm, kOutOfMemory, 0, false},
    };
    const Row windows_rows[] = {
        {"no arguments, 1st allocation", {}, kNoArguments, kNoArguments, 1, false},
        {"address, 1st allocation", {"127.0.0.1", port}, kNoArguments, kNoArguments, 1, false},
        {"address, 2nd allocation", {"127.0.0.1", port, "1"}, kNoArguments, kNoArguments, 2, false},
        {"long host, 2nd allocation", {long_host, port}, kNoArguments, kNoArguments, 2, false},
        {"address, 3rd allocation", {"127.0.0.1", port}, kProbed, kProbed, 3, true},
        {"list, 1st allocation", list, kNoSuchForm, kNoArguments, 1, false},
    };
    for (const Row& row : runner().windows() ? std::span<const Row>(windows_rows)
                                             : std::span<const Row>(linux_rows)) {
        const Prints& expected = runner().probe() ? row.probe : row.quelvix;
        if (expected.says == Says::no_such_form)
            continue;
        SCOPED_TRACE(row.name);
        const Outcome o = runner().windows()
                              ? run_launched(runner().failing_malloc_command(row.args),
                                             {.environment = {"QUELVIX_FAIL_MALLOC_FROM=" +
                                                              std::to_string(row.fail_from)}})
                              : run(row.args, {.environment = {runner().preload_entry()}});

        expect_prints(o, expected);
        EXPECT_EQ(listener.drain(), row.dialled ? 1 : 0);
    }
}

// Each allocation failing alone, in turn, as a torture run fails them: an
// unchecked one shows only when it fails while the others succeed (on
// Windows the argument reading's second block is asked for after the first,
// so failing every allocation from the Nth on never fails the first one
// alone). The arguments are good ones, so whichever fails, the program ends
// with its answer (status 0) or, when its arguments could not be read or a
// list found no memory for its own, that line (status 1): never another
// argument's complaint, half a line, a crash or a word on stderr. A single
// probe makes one connection at most; a list dials what it reports
// connected. The list's targets are addresses: a lookup by name enters
// glibc's name service switch, which itself dereferences an allocation that
// failed (nss_database.c, glibc 2.36).
TEST(Memory, EndsWithItsOwnLineWhenAnyOneAllocationFails)
{
    ASSERT_FALSE(runner().windows() && runner().failing_malloc_command({}).empty())
        << "the Windows build's test needs --failing-malloc-binary";
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const RefusingPort refusing;
    const struct {
        const char* name;
        std::vector<std::string> args;
        Prints quelvix, probe;  // a run's answer: kProbed, whatever its outcome, or kListed
    } rows[] = {
        {"single", {"127.0.0.1", std::to_string(listener.port()), "1"}, kProbed, kProbed},
        {"list", {"--list", "1", list_of(listener, refusing), "bad\"entry"}, kNoSuchForm, kListed},
    };
    for (const auto& row : rows) {
        const Prints& answer = runner().probe() ? row.probe : row.quelvix;
        if (answer.says == Says::no_such_form)
            continue;
        SCOPED_TRACE(row.name);
        const bool list = answer.says == Says::listed;
        int status_1 = 0;
        bool finished = false;
        const long failed = fail_each_allocation(
            row.args, 500, finished, [&](long n, const Outcome& o, bool one_failed) {
                SCOPED_TRACE(one_failed ? "allocation " + std::to_string(n) + " failing alone"
                                        : "nothing failing");
                const int dialled = listener.drain();
                if (!list) {
                    EXPECT_LE(dialled, 1);
                }
                if (o.status == 1) {
                    ++status_1;
                    // On Windows the arguments are converted into memory of
                    // the program's own first: their allocations' failures
                    // print the arguments' line.
                    const bool arguments =
                        !list || (runner().windows() && o.out == line_for(Says::no_arguments));
                    expect_prints(o, arguments ? kNoArguments : kOutOfMemory);
                } else if (!list) {
                    expect_some_probe(o);
                } else if (const auto report = expect_list(o)) {
                    ASSERT_EQ(report->target_order.size(), 2U) << o.out;
                    EXPECT_EQ(report->invalid(), std::vector<std::string>{"bad\"entry"});
                    int connected = 0;
                    for (const std::string& name : report->target_order)
                        connected +=
                            report->target(name).find("outcome")->text == "connected" ? 1 : 0;
                    EXPECT_EQ(dialled, connected);
                }
            });
        std::printf("%s: %ld allocations, each failed alone, %d runs with status 1\n", row.name,
                    failed, status_1);
        EXPECT_TRUE(finished) << "more than 500 allocations";
        EXPECT_GT(failed, 0) << "no allocation failed: the failing malloc never ran";
        if (list) {
            EXPECT_GT(status_1, 0) << "no allocation of the list's own failed";
        }
    }
}

// With too little address space the loader refuses the program (status 127,
// before main). Just above that, the program starts but the C library may
// find no memory for what it allocates on the way: stdout's buffer, the
// lookup's answer. Every run that got past the loader must still end with its
// own line and status, never an abort or a word on stderr. A list needs
// more for its own: its row runs on to 4 MiB above the band, where its
// report fits, and its run ends with that report or the out-of-memory line.
// Its targets are addresses, as in the single form's rows: a lookup by name
// enters glibc's name service switch, which under such a limit may end the
// process itself ("Unexpected error."). The band is a Linux program's own:
// the Windows build cannot be held to it, and under qemu-user the limit
// would fall on the emulator (win64/ and arm64/ register it as such).
TEST(Memory, EndsWithItsOwnLineUnderATightAddressSpaceLimit)
{
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const AddressSpaceBand band = tight_address_space_band();
    ASSERT_LE(band.from, band.to) << "the program does not start in 64 MiB";

    const std::string port = std::to_string(listener.port());
    const RefusingPort refusing;
    std::string list = list_of(listener, refusing);
    for (int i = 0; i < 20; ++i)
        list += " bad" + std::to_string(i) + "!:1";
    // A host longer than a name may be: refused without asking any server.
    const std::string long_host(300, 'h');
    const struct {
        const char* name;
        std::vector<std::string> args;
        Prints quelvix, probe;  // kProbed: a probe's answer, whatever its outcome
        unsigned long above;    // how far above the band the row runs
    } rows[] = {
        {"bad port", {"127.0.0.1", "x"}, kBadPort, kBadPort, 0},
        {"long host, bad port", {long_host, "0"}, kBadPort, kBadPort, 0},
        {"long host, bad seconds", {long_host, port, "0"}, kProbed, kBadSeconds, 0},
        {"valid probe", {"127.0.0.1", port}, kProbed, kProbed, 0},
        {"list", {"--list", "1", list}, kNoSuchForm, kListed, 4UL * 1024 * 1024},
    };
    int runs = 0;
    int past_loader = 0;
    int reports = 0;
    for (const auto& row : rows) {
        const Prints& expected = runner().probe() ? row.probe : row.quelvix;
        if (expected.says == Says::no_such_form)
            continue;
        for (unsigned long bytes = band.from; bytes <= band.to + row.above; bytes += 4096) {
            ++runs;
            const Outcome o = run(row.args, {.address_space_limit = bytes});
            listener.drain();
            if (o.status == 127)  // refused by the loader
                continue;
            ++past_loader;
            SCOPED_TRACE(std::string(row.name) + " with RLIMIT_AS " + std::to_string(bytes));
            if (expected.says == Says::probed) {
                expect_some_probe(o);
            } else if (expected.says == Says::listed && o.status == 1) {
                expect_prints(o, kOutOfMemory);
            } else {
                expect_prints(o, expected);
                reports += expected.says == Says::listed ? 1 : 0;
            }
            if (HasFailure())
                return;
        }
    }
    std::printf("RLIMIT_AS from %lu in 4 KiB steps: %d of %d runs got past the loader, %d lists "
                "printed a report\n",
                band.from, past_loader, runs, reports);
    EXPECT_GT(past_loader, 0);
    if (runner().probe()) {
        EXPECT_GT(reports, 0) << "no list got the memory for its report";
    }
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
