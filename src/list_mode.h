#pragma once

#include <cstdint>

namespace quelvix {

// Runs `quelvix-probe --list SECONDS LIST...` (argv[1] is "--list"): reads
// every LIST into targets, probes them side by side within SECONDS plus a
// lookup bound of SECONDS, prints the JSON line or an argument's or memory's
// line that is not JSON, and returns the exit status: 0 for a run, 1 for a
// bad argument or a want of memory. `started_ns` is the probe clock's reading
// at the program's start, which every run time counts from.
int run_list(int argc, char* argv[], std::int64_t started_ns) noexcept;

}  // namespace quelvix
