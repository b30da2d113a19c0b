#pragma once

// Which program the program tests start, and what its platform prints.

#include <string>
#include <vector>

namespace quelvix::test {

class Runner {
public:
    // Reads --binary PATH, --launcher WORD (repeatable, before the binary)
    // and --windows from what GoogleTest left of the command line. Returns
    // false with a message on a missing binary or an unknown argument.
    bool parse(int argc, char** argv, std::string& error);

    // Returns the launcher, the binary and then `args`.
    std::vector<std::string> command(const std::vector<std::string>& args) const;

    bool windows() const { return windows_; }
    // The line end the program's text-mode stdout writes.
    std::string eol() const { return windows_ ? "\r\n" : "\n"; }
    // Extra time a launched program may take to start (Wine's start-up).
    long start_slack_ms() const { return launcher_.empty() ? 0 : 3000; }

private:
    std::vector<std::string> launcher_;
    std::string binary_;
    bool windows_ = false;
};

const Runner& runner();

}  // namespace quelvix::test
