// quelvix-probe --list, started as a monitoring agent starts it: the one JSON
// line, parsed as JSON and checked target by target, where each connection
// went, how long the run took against its one deadline, the entries it
// could not read, and its lines that are not JSON. The same cases run
// against each build (program_main.cpp), through probe_program_tests.

#include "list_line.h"
#include "prints.h"
#include "program_runner.h"
#include "support/loopback.h"
#include "support/spawn.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quelvix::test;

constexpr char kListUsage[] = "Usage: quelvix-probe --list <seconds> <list>...";

std::string line(const std::string& text) { return text + runner().eol(); }

Outcome run_list(const std::vector<std::string>& lists, const std::string& seconds = "1",
                 const SpawnOptions& options = {})
{
    std::vector<std::string> args = {"--list", seconds};
    args.insert(args.end(), lists.begin(), lists.end());
    return run_launched(runner().command(args), options);
}

// Checks target `name`'s outcome, code and reason ("" for none).
void expect_target(const ListReport& report, const std::string& name, const std::string& outcome,
                   int code, const std::string& reason = "")
{
    ASSERT_TRUE(report.has(name)) << name;
    const Json& target = report.target(name);
    EXPECT_EQ(target.find("outcome")->text, outcome) << name;
    EXPECT_EQ(target.find("code")->text, std::to_string(code)) << name;
    const Json* given = target.find("reason");
    EXPECT_EQ(given != nullptr ? given->text : "", reason) << name;
}

std::string at(const std::string& host, std::uint16_t port)
{
    return host + ":" + std::to_string(port);
}

// A host name that fails without asking any server: longer than a name may be.
std::string unresolvable(char letter) { return std::string(300, letter); }

// --- Every outcome in one run -----------------------------------------------

// Every outcome a loopback target can have, in one list, beside a typo and
// a duplicate: each reported as it happened, each connection where it went,
// and the run bounded by the one wait, not by the sum of the waits of the
// three targets that drop their SYNs.
TEST(List, ReportsEveryOutcomeInOneRunWithinOneWait)
{
    Listener by_name;
    Listener by_address;
    const RefusingPort refusing;
    std::vector<std::unique_ptr<SynDropper>> dropping;
    dropping.reserve(3);
    for (int i = 0; i < 3; ++i)
        dropping.push_back(std::make_unique<SynDropper>(false));
    ASSERT_TRUE(by_name.ok() && by_address.ok()) << by_name.error() << by_address.error();

    const std::string dropped_list = at("127.0.0.1", dropping[0]->port()) + "," +
                                     at("127.0.0.1", dropping[1]->port()) + "\t" +
                                     at("127.0.0.1", dropping[2]->port());
    const Outcome o = run_list({
        at("localhost", by_name.port()) + " " + at("127.0.0.1", by_address.port()),
        at("127.0.0.1", refusing.port()) + "\n" + dropped_list,
        // The same target again, in capitals and with a leading zero, and a typo.
        "LOCALHOST:0" + std::to_string(by_name.port()) + ", localhost:8o " +
            at(unresolvable('h'), by_name.port()),
        "",
    });
    std::printf("%s in %lld ms\n", o.out.c_str(), static_cast<long long>(o.elapsed.count()));
    EXPECT_EQ(by_name.drain(), 1) << "a target named twice was dialled twice, or never";
    EXPECT_EQ(by_address.drain(), 1);
    for (const auto& d : dropping)
        EXPECT_EQ(d->arrivals(), 0);

    const auto report = expect_list(o);
    ASSERT_TRUE(report);
    expect_target(*report, at("localhost", by_name.port()), "connected", 0);
    expect_target(*report, at("127.0.0.1", by_address.port()), "connected", 0);
    expect_target(*report, at("127.0.0.1", refusing.port()), "refused", 1);
    for (const auto& d : dropping)
        expect_target(*report, at("127.0.0.1", d->port()), "timed_out", 2);
    expect_target(*report, at(unresolvable('h'), by_name.port()), "not_resolved", 4);
    // In list order, the duplicate folded into its first appearance.
    const std::vector<std::string> order = {
        at("localhost", by_name.port()),       at("127.0.0.1", by_address.port()),
        at("127.0.0.1", refusing.port()),      at("127.0.0.1", dropping[0]->port()),
        at("127.0.0.1", dropping[1]->port()),  at("127.0.0.1", dropping[2]->port()),
        at(unresolvable('h'), by_name.port()),
    };
    EXPECT_EQ(report->target_order, order);
    EXPECT_EQ(report->invalid(), std::vector<std::string>{"localhost:8o"});

    // Each wait is its own 1 s, all side by side: three of them one after
    // another take 3 s. A refusal and a failed lookup are prompt.
    const double run_ms = report->json.ms("run_s");
    EXPECT_GE(run_ms, 995) << o.out;
    EXPECT_LE(run_ms, 1900) << o.out;
    for (const auto& d : dropping) {
        const Json& target = report->target(at("127.0.0.1", d->port()));
        EXPECT_GE(target.ms("run_s"), 995) << o.out;
        EXPECT_LE(target.ms("run_s"), 1900) << o.out;
    }
    EXPECT_LE(report->target(at("127.0.0.1", refusing.port())).ms("run_s"), 900) << o.out;
    EXPECT_LE(report->target(at(unresolvable('h'), by_name.port())).ms("run_s"), 900) << o.out;
    EXPECT_GT(report->target(at("localhost", by_name.port())).ms("lookup_s"), 0) << o.out;
}

// --- Many targets, and a descriptor limit ------------------------------------

// More targets than fd_set holds by default (64 on Windows, whose select
// the wait uses), each dialled once and each connected.
TEST(List, ProbesMoreTargetsThanFdSetSizeAtOnce)
{
    constexpr int kTargets = 100;
    std::vector<std::unique_ptr<Listener>> listeners;
    listeners.reserve(kTargets);
    std::string list;
    for (int i = 0; i < kTargets; ++i) {
        listeners.push_back(std::make_unique<Listener>());
        ASSERT_TRUE(listeners.back()->ok()) << listeners.back()->error();
        list += at("127.0.0.1", listeners.back()->port()) + " ";
    }
    const Outcome o = run_list({list}, "2");
    const auto report = expect_list(o);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->target_order.size(), static_cast<std::size_t>(kTargets));
    int accepted = 0;
    for (const auto& listener : listeners) {
        const int n = listener->drain();
        EXPECT_EQ(n, 1) << "port " << listener->port();
        accepted += n;
        expect_target(*report, at("127.0.0.1", listener->port()), "connected", 0);
    }
    EXPECT_EQ(accepted, kTargets);
    EXPECT_LE(report->json.ms("run_s"), 1000) << o.out;
}

// Under a descriptor limit of 32 that it cannot raise, 60 targets whose SYNs
// are dropped: those that got a socket wait out their 1 s, the rest are
// reported as having had no descriptor, nothing crashes and the run ends
// within the deadline. By name, each lookup reads the hosts file with a
// descriptor of its own, which the probe must leave free for it: a lookup
// that found none would report a name that does resolve as not resolved.
TEST(List, ReportsTargetsPastTheDescriptorLimit)
{
    constexpr int kTargets = 60;
    std::vector<std::unique_ptr<SynDropper>> dropping;
    dropping.reserve(kTargets);
    for (int i = 0; i < kTargets; ++i) {
        dropping.push_back(std::make_unique<SynDropper>(false));
        ASSERT_TRUE(dropping.back()->listener().ok());
    }
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        std::string list;
        for (const auto& d : dropping)
            list += at(host, d->port()) + " ";
        const Outcome o = run_list({list}, "1", {.open_files_limit = 32});
        const auto report = expect_list(o);
        ASSERT_TRUE(report);
        int timed_out = 0;
        int no_descriptor = 0;
        for (const auto& d : dropping) {
            const Json& target = report->target(at(host, d->port()));
            const std::string outcome = target.find("outcome")->text;
            const Json* reason = target.find("reason");
            if (outcome == "timed_out" && reason == nullptr)
                ++timed_out;
            else if (outcome == "failed" && reason != nullptr && reason->text == "no_descriptor")
                ++no_descriptor;
            else
                ADD_FAILURE() << at(host, d->port()) << ": " << outcome;
        }
        std::printf("%s: %d timed out, %d had no descriptor, in %.0f ms\n", host, timed_out,
                    no_descriptor, report->json.ms("run_s"));
        EXPECT_GT(timed_out, 0) << o.out;
        EXPECT_GT(no_descriptor, 0) << o.out;
        // The lookup bound and one wait, each 1 s.
        EXPECT_LE(report->json.ms("run_s"), 2900) << o.out;
    }
    // Counted last: counting takes the slot that makes each drop its SYNs.
    for (const auto& d : dropping)
        EXPECT_EQ(d->arrivals(), 0);
}

// --- What is read, and what is named ------------------------------------------

// Entries that are not HOST:PORT are named as they were written, once each
// and in list order, escaped as JSON requires, and never dialled.
TEST(List, NamesInvalidEntriesEscaped)
{
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const std::string port = std::to_string(listener.port());
    struct Row {
        std::string written;
        std::string named;  // the JSON string's value, decoded
    };
    std::vector<Row> rows = {
        {"quote\"d:" + port, "quote\"d:" + port},
        {"back\\slash:" + port, "back\\slash:" + port},
        {"bell\x07:" + port, "bell\x07:" + port},
        {"escape\x1b:" + port, "escape\x1b:" + port},
        {"caf\xc3\xa9:" + port, "caf\xc3\xa9:" + port},
        {"localhost:0", "localhost:0"},
        {"localhost:65536", "localhost:65536"},
        {":" + port, ":" + port},
        {"localhost", "localhost"},
        {"[::1]:" + port, "[::1]:" + port},
    };
    // Bytes that are not UTF-8 reach a Windows program already converted.
    if (!runner().windows()) {
        rows.push_back({"bad\xff:" + port, "bad\xef\xbf\xbd:" + port});
        rows.push_back({"overlong\xc0\xaf:" + port, "overlong\xef\xbf\xbd\xef\xbf\xbd:" + port});
        rows.push_back({"surrogate\xed\xa0\x80:" + port,
                        "surrogate\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd:" + port});
    }
    std::string list;
    std::vector<std::string> named;
    for (const Row& row : rows) {
        list += row.written + " " + row.written + ",";
        named.push_back(row.named);
    }
    const Outcome o = run_list({list}, "1", {.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}});
    const auto report = expect_list(o);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->target_order.empty()) << o.out;
    EXPECT_EQ(report->invalid(), named) << o.out;
    EXPECT_EQ(listener.drain(), 0);
}

// Unused macros reach the program as empty arguments: a list with nothing
// in it is a run like any other.
TEST(List, TakesAnEmptyList)
{
    for (const std::vector<std::string>& lists :
         {std::vector<std::string>{"", "", "", ""}, std::vector<std::string>{" ,\t"}}) {
        const Outcome o = run_list(lists, "5");
        const auto report = expect_list(o);
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->target_order.empty()) << o.out;
        EXPECT_TRUE(report->invalid().empty()) << o.out;
        EXPECT_LT(o.elapsed.count(), 1000 + runner().start_slack_ms());
    }
}

// A bad argument is a line that is not JSON, naming it, and status 1, with
// nothing dialled.
TEST(List, RejectsBadArgumentsWithALineThatIsNotJson)
{
    Listener listener;
    ASSERT_TRUE(listener.ok()) << listener.error();
    const std::string target = at("127.0.0.1", listener.port());
    const struct {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"--list"}, line(kListUsage)},
        {{"--list", "1"}, line(kListUsage)},
        {{"--list", "0", target}, line_for(Says::bad_seconds)},
        {{"--list", "31", target}, line_for(Says::bad_seconds)},
        {{"--list", "x", target}, line_for(Says::bad_seconds)},
        {{"--list", target, "1"}, line_for(Says::bad_seconds)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        const Outcome o = run_launched(runner().command(row.args));
        EXPECT_EQ(o.out, row.out);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.signal, 0);
    }
    EXPECT_EQ(listener.drain(), 0);
}

}  // namespace
