// Every outcome of the program under valgrind's memcheck: no memory errors,
// no leaks, and no descriptor open at exit beyond stdin, stdout and stderr.

#include "support/loopback.h"
#include "support/spawn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quelvix::test;

// What listens, or does not, at the port the program is pointed at. With none the port stays 0, so
// those rows spell out their own arguments.
enum class Target { none, refusing, dropping, accepting_late, listening };

struct MemcheckRow {
    const char* name;
    Target target;
    std::vector<std::string> args;  // {p} is the target's port
    // The program's own exit status: 1 for bad arguments, 0 once an attempt is reported, even a
    // refused or unresolved one.
    int status;
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the row's name and not
// its raw bytes.
void PrintTo(const MemcheckRow& row, std::ostream* os) { *os << row.name; }

class Memcheck : public testing::TestWithParam<MemcheckRow> {};

TEST_P(Memcheck, LeavesNoErrorLeakOrDescriptor)
{
    const MemcheckRow& row = GetParam();
    // Declared outside the switch so that the chosen target lives until the program under valgrind
    // has finished.
    std::unique_ptr<RefusingPort> refusing;
    std::unique_ptr<SynDropper> dropper;
    std::unique_ptr<Listener> listener;
    std::uint16_t port = 0;
    switch (row.target) {
    case Target::none:
        break;
    case Target::refusing:
        refusing = std::make_unique<RefusingPort>();
        port = refusing->port();
        break;
    case Target::dropping:
    case Target::accepting_late:
        // One helper serves both rows; the flag is true only for accepting_late.
        dropper = std::make_unique<SynDropper>(row.target == Target::accepting_late);
        port = dropper->port();
        break;
    case Target::listening:
        listener = std::make_unique<Listener>();
        port = listener->port();
        break;
    }

    // Blocks still reachable at exit are not among the leak kinds, so they do not count as errors.
    // On an error valgrind exits with 99, a status no row expects, in place of the program's own.
    std::vector<std::string> argv = {QUELVIX_VALGRIND,
                                     "--tool=memcheck",
                                     "--leak-check=full",
                                     "--show-leak-kinds=definite,indirect,possible",
                                     "--errors-for-leak-kinds=definite,indirect,possible",
                                     "--error-exitcode=99",
                                     "--track-fds=yes",
                                     QUELVIX_BINARY};
    // Only an argument that is exactly "{p}" is replaced; one that merely contains it is passed as
    // it stands.
    for (const auto& arg : row.args)
        argv.push_back(arg == "{p}" ? std::to_string(port) : arg);

    const Outcome o = spawn(argv);
    if (dropper) {
        dropper->join();
    }

    // The program writes nothing to stderr, so all there is valgrind's report.
    const std::string& report = o.err;
    EXPECT_EQ(o.status, row.status) << report;
    // Checked besides the status, so that a run in which valgrind wrote no summary fails too.
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    // The line --track-fds adds. One socket left open would make the count 4 and the text no
    // longer match.
    EXPECT_NE(report.find("FILE DESCRIPTORS: 3 open (3 std) at exit"), std::string::npos) << report;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Outcomes, Memcheck, testing::Values(
    MemcheckRow{"usage", Target::none, {"127.0.0.1"}, 1},
    MemcheckRow{"bad_port", Target::none, {"127.0.0.1", "0x50"}, 1},
    MemcheckRow{"refused", Target::refusing, {"127.0.0.1", "{p}"}, 0},
    MemcheckRow{"dropped", Target::dropping, {"127.0.0.1", "{p}"}, 0},
    MemcheckRow{"measured", Target::accepting_late, {"127.0.0.1", "{p}"}, 0},
    MemcheckRow{"accepted", Target::listening, {"localhost", "{p}"}, 0},
    MemcheckRow{"unresolvable", Target::none, {"bad host!", "80"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
