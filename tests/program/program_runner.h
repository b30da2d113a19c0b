#pragma once

// Which program the program tests start, and what its platform prints.

#include <string>
#include <vector>

namespace quelvix::test {

class Runner {
public:
    // Reads --binary PATH, --launcher WORD (repeatable, before the binary),
    // --windows, --emulated (the launcher is qemu-user, running a program
    // built for another processor), --preload PATH (the failing-malloc
    // library built for the program's processor) and --failing-malloc-binary
    // PATH (a Windows build's copy of the program whose own allocations fail)
    // from what GoogleTest left of the command line. Returns false with a
    // message on a missing binary or an unknown argument.
    bool parse(int argc, char** argv, std::string& error);

    // Returns the launcher, the binary and then `args`.
    std::vector<std::string> command(const std::vector<std::string>& args) const;

    // Returns the same for the copy of the program whose allocations fail,
    // or an empty vector when there is none.
    std::vector<std::string> failing_malloc_command(const std::vector<std::string>& args) const;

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
    bool windows_ = false;
    bool emulated_ = false;
    std::string preload_ = QUELVIX_FAILING_MALLOC;
    std::string failing_malloc_binary_;
};

const Runner& runner();

}  // namespace quelvix::test
