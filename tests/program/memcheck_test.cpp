// Every outcome of each program, quelvix and quelvix-probe, under valgrind's
// memcheck: no memory errors, no leaks, and no descriptor open at exit beyond
// stdin, stdout and stderr.

#include "program_runner.h"
#include "support/loopback.h"
#include "support/spawn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quelvix::test;

using Kind = LoopbackTarget::Kind;

struct MemcheckRow {
    const char* name;
    Kind target;
    std::vector<std::string> args;  // {p} is the target's port
    int status;
};

void PrintTo(const MemcheckRow& row, std::ostream* os) { *os << row.name; }

class Run : public testing::TestWithParam<MemcheckRow> {};

TEST_P(Run, LeavesNoErrorLeakOrDescriptor)
{
    const MemcheckRow& row = GetParam();
    LoopbackTarget target(row.target);
    ASSERT_TRUE(target.ok()) << target.error();

    // valgrind, with its options, is the launcher (program/CMakeLists.txt).
    std::vector<std::string> args;
    for (const auto& arg : row.args)
        args.push_back(arg == "{p}" ? std::to_string(target.port()) : arg);

    const Outcome o = run_launched(runner().command(args));
    target.join();

    // The program writes nothing to stderr, so all there is valgrind's report.
    const std::string& report = o.err;
    EXPECT_EQ(o.status, row.status) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    EXPECT_NE(report.find("FILE DESCRIPTORS: 3 open (3 std) at exit"), std::string::npos) << report;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Outcomes, Run, testing::Values(
    MemcheckRow{"usage", Kind::accepting, {"127.0.0.1"}, 1},
    MemcheckRow{"bad_port", Kind::accepting, {"127.0.0.1", "0x50"}, 1},
    MemcheckRow{"refused", Kind::refusing, {"127.0.0.1", "{p}"}, 0},
    MemcheckRow{"dropped", Kind::dropping, {"127.0.0.1", "{p}"}, 0},
    // quelvix-probe waits 1 s; quelvix ignores the third argument.
    MemcheckRow{"dropped_one_second", Kind::dropping, {"127.0.0.1", "{p}", "1"}, 0},
    MemcheckRow{"unreachable", Kind::host_unreachable, {"127.0.0.1", "{p}"}, 0},
    MemcheckRow{"measured", Kind::accepting_late, {"127.0.0.1", "{p}"}, 0},
    MemcheckRow{"accepted", Kind::accepting, {"localhost", "{p}"}, 0},
    MemcheckRow{"unresolvable", Kind::accepting, {"bad host!", "{p}"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// quelvix-probe's list: every outcome a loopback target can have in one run,
// with lookups on threads of their own and an entry that is not HOST:PORT.
TEST(Run, LeavesNoErrorLeakOrDescriptorInAList)
{
    if (!runner().command({}).back().ends_with("quelvix-probe"))
        GTEST_SKIP() << "quelvix has no list mode";
    LoopbackTarget accepting(Kind::accepting);
    LoopbackTarget refusing(Kind::refusing);
    LoopbackTarget dropping(Kind::dropping);
    ASSERT_TRUE(accepting.ok() && refusing.ok() && dropping.ok());
    const std::string list = "localhost:" + std::to_string(accepting.port()) +
                             " 127.0.0.1:" + std::to_string(refusing.port()) +
                             " 127.0.0.1:" + std::to_string(dropping.port()) + " " +
                             std::string(300, 'h') + ":1 bad\"entry";
    const Outcome o = run_launched(runner().command({"--list", "1", list}));
    const std::string& report = o.err;
    EXPECT_EQ(o.status, 0) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    EXPECT_NE(report.find("FILE DESCRIPTORS: 3 open (3 std) at exit"), std::string::npos) << report;
    EXPECT_EQ(accepting.arrivals(), 1);
}

}  // namespace
