#pragma once

// Which program the program tests start, and what its platform prints.

#include "support/spawn.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace quelvix::test {

class Runner {
public:
    // Reads --binary PATH, --probe (the binary is quelvix-probe, not
    // quelvix), --launcher WORD (repeatable, before the binary), --windows, --emulated (the
    // launcher is qemu-user, running a program built for another processor), --preload PATH (the
    // failing-malloc library built for the program's processor) and --failing-malloc-binary PATH (a
    // Windows build's copy of the program whose own allocations fail) from what GoogleTest left of
    // the command line. Returns false with a message on a missing binary or an unknown argument.
    bool parse(int argc, char** argv, std::string& error);

    // Returns the launcher, the binary and then `args`.
    std::vector<std::string> command(const std::vector<std::string>& args) const;

    // Returns the same for the copy of the program whose allocations fail,
    // or an empty vector when there is none.
    std::vector<std::string> failing_malloc_command(const std::vector<std::string>& args) const;

    // Returns the same for the copy of the program whose runtime expands
    // wildcards in the narrow argument vector (a Windows build's), or an
    // empty vector when there is none.
    std::vector<std::string> wildcard_command(const std::vector<std::string>& args) const;

    // Whether the program is quelvix-probe, and so what the tables that run
    // against both programs expect it to print (prints.h).
    bool probe() const { return probe_; }
    bool windows() const { return windows_; }
    bool emulated() const { return emulated_; }
    // The line end the program's text-mode stdout writes.
    std::string eol() const { return windows_ ? "\r\n" : "\n"; }
    // Extra time a launched program may take to start: Wine's start-up, or
    // qemu-user's (at most 483 ms in 40 starts measured on two busy cores).
    long start_slack_ms() const { return launcher_.empty() ? 0 : emulated_ ? 1000 : 3000; }
    // Returns the environment entry that preloads the failing-malloc library
    // into the program, and into it alone: under qemu-user a plain
    // LD_PRELOAD would reach the emulator's own loader too.
    std::string preload_entry() const
    {
        return (emulated_ ? "QEMU_SET_ENV=LD_PRELOAD=" : "LD_PRELOAD=") + preload_;
    }

private:
    std::vector<std::string> launcher_;
    std::string binary_;
    bool probe_ = false;
    bool windows_ = false;
    bool emulated_ = false;
    std::string preload_ = QUELVIX_FAILING_MALLOC;
    std::string failing_malloc_binary_;
    std::string wildcard_binary_;
};

const Runner& runner();

// Runs one of the runner's commands (command(), failing_malloc_command(),
// ...) and returns what the program did. Under Wine on a loaded machine
// about one start in a few thousand ends in under 10 ms with status 1 and
// nothing on either stream, before the program ran: no connection was made.
// No run of the program is that quick under Wine (47 ms at the least, on an
// idle machine), so such an ending is the launcher's, and the run is made
// again, at most twice, with a note on stderr.
Outcome run_launched(const std::vector<std::string>& command, const SpawnOptions& options = {});

// A directory of the test's own, removed with what it holds.
class TempDir {
public:
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quelvix-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    // The directory's absolute path, empty when it could not be made.
    const std::string& path() const { return path_; }

    // Returns the path of a file `name` in it that holds `text`, or an empty
    // string when it could not be written.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string file = path_ + "/" + name;
        std::ofstream out(file);
        out << text;
        out.close();
        return out ? file : std::string();
    }

private:
    std::string path_;
};

// Runs the program with `args` with its 1st, its 2nd, ... allocation failing
// alone (the failing copy on Windows, the preloaded library elsewhere), and
// gives each run to `each`: the number of the allocation that failed and
// what the program did, the failing malloc's note left out of err, up to and
// with the first run that makes no Nth allocation (`failed` false). Stops
// after `most` runs; `finished` says whether it got past the last allocation
// before that. Returns how many runs had an allocation fail.
long fail_each_allocation(const std::vector<std::string>& args, long most, bool& finished,
                          const std::function<void(long n, const Outcome& o, bool failed)>& each);

// A standard output the program's line cannot be written to, and its name:
// a pipe nobody reads (an agent that stopped reading) and, on Linux, a file
// at its size limit (Windows has no such limit to give the program).
struct UnwritableStdout {
    const char* name;
    SpawnOptions options;
};
std::vector<UnwritableStdout> unwritable_stdouts();

// The address-space limits (RLIMIT_AS, in bytes) just around what the
// program needs to start: from the highest at which the loader refuses it
// (status 127, before main) with no arguments, found to a page, to 1 MiB
// above the lowest at which it starts. Empty (from > to) when the program
// does not start in 64 MiB.
struct AddressSpaceBand {
    unsigned long from = 1;
    unsigned long to = 0;
};
AddressSpaceBand tight_address_space_band();

}  // namespace quelvix::test
