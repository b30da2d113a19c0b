#pragma once

// The target lists' table, tests/targets/cases.json, as the C++ tests read it.

#include <ostream>
#include <string>
#include <vector>

namespace quelvix::test {

struct TargetListCase {
    std::string name;
    std::string list;  // the macros joined by spaces, each {C*N} expanded
    std::vector<std::string> targets;
    std::vector<std::string> invalid;
    std::vector<std::string> unlisted;
};

// GoogleTest prints a case by its name.
inline void PrintTo(const TargetListCase& c, std::ostream* os) { *os << c.name; }

// Returns the table's cases from the JSON file at `path`; a file it cannot
// read ends the program with the reason, since no case could run.
std::vector<TargetListCase> load_target_list_cases(const std::string& path);

}  // namespace quelvix::test
