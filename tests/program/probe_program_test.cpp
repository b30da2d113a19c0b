// quelvix-probe, started as a monitoring agent starts it: the JSON line it
// prints, read as JSON and checked key by key, its exit status, the line of
// every argument error, how long it takes, and where its one connection went.
// The same cases run against the Linux binary, under Wine against the
// Windows executable and under qemu-user against the arm64 one; see
// program_main.cpp.

#include "port/cases.h"
#include "program_runner.h"
#include "support/loopback.h"
#include "support/spawn.h"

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

constexpr char kUsage[] = "Usage: quelvix-probe <host/ip> <port> [seconds]";
constexpr char kBadPort[] = "quelvix-probe: PORT is not a number from 1 to 65535";
constexpr char kBadSeconds[] = "quelvix-probe: SECONDS is not a whole number from 1 to 30";
constexpr char kNoArguments[] = "quelvix-probe: the arguments could not be read";

// `text` as the program writes it: the platform's line end after it.
std::string line(const std::string& text) { return text + runner().eol(); }

Outcome run(const std::vector<std::string>& args, const SpawnOptions& options = {})
{
    return spawn(runner().command(args), options);
}

// --- The line, read as JSON -----------------------------------------------

// One line read as a JSON object whose values are numbers or plain strings:
// its keys in order, and each value as written (a string without its quotes).
struct Report {
    std::vector<std::string> keys;
    std::map<std::string, std::string> values;
    std::string error;  // why the line is not such an object; empty when it is

    // A time value in ms, as a double.
    double ms(const std::string& key) const
    {
        return std::strtod(values.at(key).c_str(), nullptr) * 1e3;
    }
};

Report not_a_report(std::string why)
{
    Report report;
    report.error = std::move(why);
    return report;
}

bool is_json_number(const std::string& text)
{
    // JSON's grammar for what the program may write: no sign, no exponent.
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "1" : text.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(whole) && (whole.size() == 1 || whole[0] != '0') && digits(fraction);
}

// Reads the program's whole stdout as one JSON object and the line end.
Report read_report(const std::string& out)
{
    Report report;
    const std::string eol = runner().eol();
    if (out.size() < eol.size() || out.compare(out.size() - eol.size(), eol.size(), eol) != 0)
        return not_a_report("the line does not end in the platform's line end");
    const std::string body = out.substr(0, out.size() - eol.size());
    if (body.find_first_of("\r\n") != std::string::npos)
        return not_a_report("more than one line");
    if (body.size() < 2 || body.front() != '{' || body.back() != '}')
        return not_a_report("not a JSON object");
    std::size_t at = 1;
    while (at < body.size() - 1) {
        if (!report.keys.empty() && body[at++] != ',')
            return not_a_report("no comma between members");
        if (body[at] != '"')
            return not_a_report("a key is not a string");
        const auto key_end = body.find('"', at + 1);
        if (key_end == std::string::npos || body[key_end + 1] != ':')
            return not_a_report("a key has no colon after it");
        const std::string key = body.substr(at + 1, key_end - at - 1);
        at = key_end + 2;
        std::string value;
        if (body[at] == '"') {
            const auto end = body.find('"', at + 1);
            if (end == std::string::npos)
                return not_a_report("an unterminated string");
            value = body.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            const auto end = body.find_first_of(",}", at);
            value = body.substr(at, end - at);
            if (!is_json_number(value))
                return not_a_report("not a JSON number: " + value);
            at = end;
        }
        if (key.find('\\') != std::string::npos || value.find('\\') != std::string::npos)
            return not_a_report("an escape, which the program never writes");
        if (report.values.contains(key))
            return not_a_report("a key twice: " + key);
        report.keys.push_back(key);
        report.values[key] = value;
    }
    return report;
}

bool nine_decimals(const std::string& value)
{
    const auto dot = value.find('.');
    return dot != std::string::npos && value.size() - dot - 1 == 9;
}

// Checks that `o` is a probe that ran: status 0, nothing on stderr, and a
// report of `outcome` with its code, its keys in order, handshake_s only for
// a connection, and every time in seconds with nine decimals. Returns the
// report, or nothing when it could not be read.
std::optional<Report> expect_report(const Outcome& o, const std::string& outcome, int code)
{
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    Report report = read_report(o.out);
    EXPECT_EQ(report.error, "") << testing::PrintToString(o.out);
    if (!report.error.empty())
        return std::nullopt;
    const bool up = outcome == "connected";
    const std::vector<std::string> keys =
        up ? std::vector<std::string>{"up", "outcome", "code", "handshake_s", "lookup_s", "run_s"}
           : std::vector<std::string>{"up", "outcome", "code", "lookup_s", "run_s"};
    EXPECT_EQ(report.keys, keys) << o.out;
    if (report.keys != keys)
        return std::nullopt;
    EXPECT_EQ(report.values["up"], up ? "1" : "0");
    EXPECT_EQ(report.values["outcome"], outcome);
    EXPECT_EQ(report.values["code"], std::to_string(code));
    // The times carry the clock's resolution: nanoseconds on Linux, where
    // all of them ending in 000 (by chance 1 in 10^6 at most) would be a
    // clock or a format cut to microseconds; Windows counts in 100 ns.
    bool below_microseconds = false;
    for (const char* key : {"handshake_s", "lookup_s", "run_s"}) {
        if (report.values.contains(key)) {
            EXPECT_TRUE(nine_decimals(report.values[key])) << key << " in " << o.out;
            below_microseconds = below_microseconds || !report.values[key].ends_with("000");
        }
    }
    if (!runner().windows()) {
        EXPECT_TRUE(below_microseconds) << "no time finer than a microsecond: " << o.out;
    }
    // The run holds the lookup and the handshake, and lies within the wall
    // time around the process: at most its start-up and exit beside it.
    const double handshake_ms = up ? report.ms("handshake_s") : 0;
    EXPECT_GE(report.ms("run_s"), report.ms("lookup_s") + handshake_ms) << o.out;
    EXPECT_LE(report.ms("run_s"), static_cast<double>(o.elapsed.count()) + 1) << o.out;
    EXPECT_LE(static_cast<double>(o.elapsed.count()) - report.ms("run_s"),
              300.0 + static_cast<double>(runner().start_slack_ms()))
        << "run_s is far from the wall time of " << o.elapsed.count() << " ms: " << o.out;
    return report;
}

// --- Outcomes ----------------------------------------------------------------

struct OutcomeRow {
    const char* name;
    const char* host;
    Kind target;                       // listening on the same family as the host
    std::vector<std::string> seconds;  // SECONDS, when given
    const char* outcome;
    int code;
    double min_handshake_ms, max_handshake_ms;  // when connected
    double min_run_ms, max_run_ms;
    bool reaches_target;
};

void PrintTo(const OutcomeRow& row, std::ostream* os) { *os << row.name; }

class ProbeOutcome : public testing::TestWithParam<OutcomeRow> {};

TEST_P(ProbeOutcome, IsReportedAsItHappened)
{
    const OutcomeRow& row = GetParam();
    const bool v6 = std::string(row.host).find(':') != std::string::npos;
    LoopbackTarget target(row.target, v6 ? Family::v6 : Family::v4);
    if (!target.ok() && v6)
        GTEST_SKIP() << "no IPv6 loopback here: " << target.error();
    ASSERT_TRUE(target.ok()) << target.error();
    std::vector<std::string> args = {row.host, std::to_string(target.port())};
    args.insert(args.end(), row.seconds.begin(), row.seconds.end());

    const Outcome o = run(args);
    EXPECT_TRUE(target.join()) << "the program's SYN was never seen";
    EXPECT_EQ(target.arrivals(), row.reaches_target ? 1 : 0);

    const auto report = expect_report(o, row.outcome, row.code);
    ASSERT_TRUE(report);
    std::printf("%s in %lld ms\n", o.out.c_str(), static_cast<long long>(o.elapsed.count()));
    if (report->values.contains("handshake_s")) {
        EXPECT_GT(report->ms("handshake_s"), row.min_handshake_ms) << o.out;
        EXPECT_LE(report->ms("handshake_s"), row.max_handshake_ms) << o.out;
    }
    EXPECT_GE(report->ms("run_s"), row.min_run_ms) << o.out;
    EXPECT_LE(report->ms("run_s"), row.max_run_ms) << o.out;
}

// Bounds are wide enough for a loaded two-core machine and narrow enough to
// tell a real 1000 ms handshake from 0, a 1 s wait from 5 s, and a prompt
// answer from a wait. A refusal is prompt on Windows too: the wait watches
// Winsock's exception set, where a failed connect shows.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ProbeOutcome, testing::Values(
    // A loopback handshake is under a millisecond, and still not 0.
    OutcomeRow{"connected", "127.0.0.1", Kind::accepting, {}, "connected", 0, 0, 100, 0, 500, true},
    OutcomeRow{"connected_by_name", "localhost", Kind::accepting, {}, "connected", 0, 0, 100, 0, 500, true},
    OutcomeRow{"retransmitted", "127.0.0.1", Kind::accepting_late, {"3"}, "connected", 0, 900, 2000, 900, 2500, true},
    OutcomeRow{"refused", "127.0.0.1", Kind::refusing, {}, "refused", 1, 0, 0, 0, 1000, false},
    OutcomeRow{"timed_out", "127.0.0.1", Kind::dropping, {"1"}, "timed_out", 2, 0, 0, 995, 1600, false},
    // ICMP errors for the SYN, from an nft rule in a namespace of the test's own:
    // a port-unreachable is a refusal, the prohibitions are unreachable.
    OutcomeRow{"port_unreachable", "127.0.0.1", Kind::port_unreachable, {"3"}, "refused", 1, 0, 0, 0, 1000, false},
    OutcomeRow{"host_unreachable", "127.0.0.1", Kind::host_unreachable, {"3"}, "unreachable", 3, 0, 0, 0, 1000, false},
    OutcomeRow{"net_unreachable", "127.0.0.1", Kind::net_unreachable, {"3"}, "unreachable", 3, 0, 0, 0, 1000, false},
    OutcomeRow{"admin_prohibited", "127.0.0.1", Kind::admin_prohibited, {"3"}, "unreachable", 3, 0, 0, 0, 1000, false},
    OutcomeRow{"protocol_unreachable", "127.0.0.1", Kind::protocol_unreachable, {"3"}, "failed", 5, 0, 0, 0, 1000, false},
    // IPv4 alone is asked for; the names fail without asking any server.
    OutcomeRow{"ipv6_literal", "::1", Kind::accepting, {}, "not_resolved", 4, 0, 0, 0, 1000, false},
    OutcomeRow{"empty_name", "", Kind::accepting, {}, "not_resolved", 4, 0, 0, 0, 1000, false},
    OutcomeRow{"bad_name", "bad host!", Kind::accepting, {}, "not_resolved", 4, 0, 0, 0, 1000, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A real ~1000 ms handshake, measured whatever descriptor number the socket
// gets: the lowest free one, one far above 1024, past what a select() bitmap
// holds, or 0 from a daemon that has closed standard input.
TEST(Probe, MeasuresARetransmittedHandshakeOnAnyDescriptor)
{
    const struct {
        const char* name;
        SpawnOptions options;
    } rows[] = {
        {"above 1024", {.fill_descriptors_to = 1500}},
        {"descriptor 0", {.stdin_closed = true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SynDropper target(/*accept_late=*/true);
        const Outcome o = run({"127.0.0.1", std::to_string(target.port()), "3"}, row.options);
        EXPECT_TRUE(target.join()) << "the program's SYN was never seen";
        EXPECT_EQ(target.arrivals(), 1);
        const auto report = expect_report(o, "connected", 0);
        ASSERT_TRUE(report);
        EXPECT_GE(report->ms("handshake_s"), 900) << o.out;
        EXPECT_LE(report->ms("handshake_s"), 2000) << o.out;
    }
}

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
        EXPECT_EQ(o.out, line(kBadSeconds));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 1);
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
    SecondsRow{"absent", {}, 5},
    SecondsRow{"empty", {""}, 5},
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
TEST(Probe, TakesThirtySeconds)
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

struct ArgumentRow {
    const char* name;
    std::vector<std::string> args;  // {p} is the listener's port
    const char* text;               // the line, without its end
};

void PrintTo(const ArgumentRow& row, std::ostream* os) { *os << row.name; }

class ArgumentError : public testing::TestWithParam<ArgumentRow> {};

// Each error prints one line that is not JSON and names the argument, so that
// a monitoring item that parses the line fails with it as its error.
TEST_P(ArgumentError, NamesTheArgumentAndDialsNothing)
{
    const ArgumentRow& row = GetParam();
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    std::vector<std::string> args;
    for (const auto& arg : row.args)
        args.push_back(expand(arg, listener.port()));

    const Outcome o = run(args);

    EXPECT_EQ(o.out, line(row.text));
    EXPECT_NE(read_report(o.out).error, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(listener.drain(), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ArgumentError, testing::Values(
    ArgumentRow{"no_arguments", {}, kUsage},
    ArgumentRow{"host_alone", {"127.0.0.1"}, kUsage},
    ArgumentRow{"empty_port", {"127.0.0.1", ""}, kBadPort},
    ArgumentRow{"port_zero", {"127.0.0.1", "0"}, kBadPort},
    ArgumentRow{"port_too_high", {"127.0.0.1", "65536"}, kBadPort},
    // The port is named first when both are bad.
    ArgumentRow{"port_and_seconds", {"127.0.0.1", "x", "0"}, kBadPort},
    ArgumentRow{"seconds", {"127.0.0.1", "{p}", "0"}, kBadSeconds}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The port is read as quelvix reads it: the port table, where each case
// listens on the port that its text names, or that a wrong reading of it
// would dial.
class PortArgument : public testing::TestWithParam<PortCase> {};

TEST_P(PortArgument, DialsThatPortOrNamesIt)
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
        EXPECT_TRUE(expect_report(o, "connected", 0));
        EXPECT_EQ(listener.drain(), 1)
            << "the listener on " << listener.port() << " was not dialled";
    } else {
        EXPECT_EQ(o.out, line(kBadPort));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(listener.drain(), 0) << "a rejected port text made a connection";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PortArgument, testing::ValuesIn(quelvix::test::port_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Characters that only look like digits, quotes or an address are taken for the text
// they are: on Windows the narrow argument vector's best-fit mapping would
// turn them into their ASCII look-alikes, which have a listener here.
TEST(Probe, TakesALookAlikeForTheTextItIs)
{
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    std::string full_width_port;
    for (const char c : std::to_string(listener.port())) {
        full_width_port += "\xef\xbc";  // U+FF10 + digit, in UTF-8
        full_width_port += static_cast<char>(0x90 + (c - '0'));
    }
    const std::string full_width_address =  // 127.0.0.1
        "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.\xef\xbc\x90.\xef\xbc\x90.\xef\xbc\x91";
    const SpawnOptions utf8 = {.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}};

    const Outcome port = run({"127.0.0.1", full_width_port}, utf8);
    EXPECT_EQ(port.out, line(kBadPort));
    EXPECT_EQ(port.status, 1);
    const Outcome host = run({full_width_address, std::to_string(listener.port())}, utf8);
    EXPECT_TRUE(expect_report(host, "not_resolved", 4));
    // Full-width quotes (U+FF02) around a space, in one argument: read as
    // quotes, as the narrow vector's best-fit mapping reads them, the
    // command line splits into one argument more, a third that SECONDS
    // would be read from. As given there are two: a host that names
    // nothing, and the default wait, whose count is the wide split's.
    const std::string port_text = std::to_string(listener.port());
    const Outcome quoted = run({"127.0.0.1\xef\xbc\x82 \xef\xbc\x82" + port_text, port_text}, utf8);
    EXPECT_TRUE(expect_report(quoted, "not_resolved", 4));
    EXPECT_EQ(listener.drain(), 0) << "the look-alike's listener was dialled";
}

// The arguments are counted as the split the program reads them from counts
// them. On Windows main's argc comes from the runtime's narrow vector, a
// split of its own, which may count differently: with wildcards expanded
// there (the copy built so, under Wine), "bad host!*" beside two files it
// matches is two narrow arguments and one wide one. Read as given, it is a
// host that names nothing (so no lookup leaves the machine) and a port,
// with no SECONDS after it; counted by the narrow vector, a third argument
// that is not there would be read as SECONDS. Natively no shell expands it.
TEST(Probe, CountsItsArgumentsAsItReadsThem)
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
        spawn(runner().windows() ? runner().wildcard_command(args) : runner().command(args),
              {.working_directory = dir.path()});
    EXPECT_TRUE(expect_report(o, "not_resolved", 4));
    EXPECT_EQ(listener.drain(), 0);
}

// --- Where the line goes, and memory -----------------------------------------

// The write may fail (an agent that stopped reading, a file at its size
// limit); the exit status must still be the program's own, not a signal's.
TEST(Probe, KeepsItsExitStatusWhenItsLineCannotBeWritten)
{
    const RefusingPort refusing;
    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"127.0.0.1"}, 1},
        {{"127.0.0.1", "0"}, 1},
        {{"127.0.0.1", std::to_string(refusing.port()), "0"}, 1},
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

// Running out of memory ends in the program's own line and status, never in
// a crash or a word on stderr. On Linux the program allocates nothing of its
// own; the lookup's answer needs memory, so a process with none left reports
// a probe that failed, not a name that did not resolve (a name too long to be
// one is refused before any memory is asked for). On Windows the arguments
// are converted into memory of the program's own, in two allocations; either
// failing is an argument failure, and a copy whose third allocation would
// fail probes.
TEST(Probe, EndsQuietlyWhenMemoryRunsOut)
{
    ASSERT_FALSE(runner().windows() && runner().failing_malloc_command({}).empty())
        << "the Windows build's test needs --failing-malloc-binary";
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const std::string port = std::to_string(listener.port());
    const std::string long_host(runner().windows() ? 10000 : 100000, 'a');

    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* text;     // the line; nullptr: a report
        const char* outcome;  // the report's outcome
        int fail_from;        // Windows: the first allocation that fails
        bool dialled;
    };
    const Row linux_rows[] = {
        {"no arguments", {}, kUsage, nullptr, 0, false},
        {"bad port", {"127.0.0.1", "0"}, kBadPort, nullptr, 0, false},
        {"bad seconds", {"127.0.0.1", port, "31"}, kBadSeconds, nullptr, 0, false},
        {"address", {"127.0.0.1", port}, nullptr, "failed", 0, false},
        {"long host", {long_host, port, "1"}, nullptr, "not_resolved", 0, false},
    };
    const Row windows_rows[] = {
        {"no arguments, 1st allocation", {}, kNoArguments, nullptr, 1, false},
        {"address, 1st allocation", {"127.0.0.1", port}, kNoArguments, nullptr, 1, false},
        {"address, 2nd allocation", {"127.0.0.1", port, "1"}, kNoArguments, nullptr, 2, false},
        {"long host, 2nd allocation", {long_host, port}, kNoArguments, nullptr, 2, false},
        {"address, 3rd allocation", {"127.0.0.1", port}, nullptr, "connected", 3, true},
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
        EXPECT_EQ(o.err, "");
        if (row.text != nullptr) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, line(row.text));
        } else {
            const Report report = read_report(o.out);
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(report.error, "") << testing::PrintToString(o.out);
            if (report.error.empty()) {
                EXPECT_EQ(report.values.at("up"), row.dialled ? "1" : "0") << o.out;
                EXPECT_EQ(report.values.at("outcome"), row.outcome) << o.out;
            }
        }
        EXPECT_EQ(listener.drain(), row.dialled ? 1 : 0);
    }
}

// Each allocation failing alone, in turn, as a torture run fails them: an
// unchecked one shows only when it fails while the others succeed (on
// Windows the argument reading's second block is asked for after the first,
// so failing every allocation from the Nth on never fails the first one
// alone). The arguments are good ones, so whichever fails, the program ends
// with a report (status 0) or, when its arguments could not be read, that
// line (status 1): never another argument's complaint, a crash or a word on
// stderr.
TEST(Probe, EndsWithItsOwnLineWhenAnyOneAllocationFails)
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
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.err, "");
        if (o.status == 1) {
            EXPECT_EQ(o.out, line(kNoArguments));
        } else {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(read_report(o.out).error, "") << testing::PrintToString(o.out);
        }
    }
    // One connection at most a run, the last one's (nothing failed) among them.
    EXPECT_LE(listener.drain(), static_cast<int>(runs.size()) + 1);
}

// With too little address space the loader refuses the program (status 127,
// before main). Just above that, the program starts but the C library may
// find no memory for what it allocates on the way: stdout's buffer, the
// lookup's answer. Every run that got past the loader must still end with its
// own line and status. A Linux program's band: win64/ and arm64/ cannot run it.
TEST(Probe, EndsWithItsOwnLineUnderATightAddressSpaceLimit)
{
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const auto limited = [](const std::vector<std::string>& args, unsigned long bytes) {
        return run(args, {.address_space_limit = bytes});
    };
    const auto refused_by_loader = [](const Outcome& o) { return o.status == 127; };
    const AddressSpaceBand band = tight_address_space_band();
    ASSERT_LE(band.from, band.to) << "the program does not start in 64 MiB";

    const std::string port = std::to_string(listener.port());
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* text;  // the line; nullptr: a report
    } rows[] = {
        {"bad port", {"127.0.0.1", "x"}, kBadPort},
        {"bad seconds", {std::string(100, 'h'), port, "0"}, kBadSeconds},
        {"valid probe", {"127.0.0.1", port}, nullptr},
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
            if (row.text == nullptr) {
                EXPECT_EQ(o.status, 0);
                EXPECT_EQ(read_report(o.out).error, "") << testing::PrintToString(o.out);
            } else {
                EXPECT_EQ(o.status, 1);
                EXPECT_EQ(o.out, line(row.text));
            }
            if (HasFailure())
                return;
        }
    }
    std::printf("RLIMIT_AS %lu..%lu in 4 KiB steps: %d of %zu runs got past the loader\n", from, to,
                past_loader, std::size(rows) * ((to - from) / 4096 + 1));
    EXPECT_GT(past_loader, 0);
}

}  // namespace
