// Prints each outcome that quelvix-probe reports, as its code and its name,
// one "CODE NAME" a line, from the same functions that write its line; the
// templates' value map is checked against this (value_map.py).

#include "probe/probe.h"
#include "report.h"

#include <cstdio>

int main()
{
    // failed is the last outcome: "any other step failed".
    for (int i = 0; i <= static_cast<int>(ProbeOutcome::failed); ++i) {
        const auto outcome = static_cast<ProbeOutcome>(i);
        const std::string_view name = quelvix::outcome_name(outcome);
        std::printf("%d %.*s\n", quelvix::outcome_code(outcome), static_cast<int>(name.size()),
                    name.data());
    }
    return 0;
}
