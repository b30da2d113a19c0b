#pragma once

// Runs a program the way a monitoring agent does, and records what it did.

#include <chrono>
#include <string>
#include <vector>

namespace quelvix::test {

struct SpawnOptions {
    // Give the program a stdout pipe that nobody reads: the read end is
    // closed before the program starts.
    bool stdout_reader_gone = false;
    // Give the program an empty regular file for stdout and a file size
    // limit (RLIMIT_FSIZE) of 0, so that every write to it fails.
    bool stdout_full_file = false;
    // Start the program with descriptor 0 closed, as a daemon may, so that
    // the first descriptor it opens is 0.
    bool stdin_closed = false;
    // Hold descriptors 3 up to this number open in the program, so that its
    // own sockets are numbered above it. 0: none.
    int fill_descriptors_to = 0;
    // The program's address-space limit (RLIMIT_AS) in bytes. 0: unchanged.
    unsigned long address_space_limit = 0;
    // The program's descriptor limit (RLIMIT_NOFILE), soft and hard alike,
    // so that it cannot raise it. 0: unchanged.
    unsigned long open_files_limit = 0;
    // NAME=VALUE entries added to the program's environment, each in place of
    // an inherited one of the same name.
    std::vector<std::string> environment = {};
    // The directory the program starts in. Empty: the caller's.
    std::string working_directory = {};
};

struct Outcome {
    std::string out;
    std::string err;
    // The exit status, or -1 when the program did not exit normally.
    int status = -1;
    // The signal that ended it, or 0.
    int signal = 0;
    std::chrono::milliseconds elapsed{0};
};

// A program started with stdin from /dev/null, stdout and stderr into pipes,
// and no descriptor of ours but those, unless the options say otherwise.
// argv[0] is looked up on PATH.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();

    // Sends `signal` to the program, if it is still running.
    void kill(int signal) const;

    // Waits for the program to end and returns what it printed, its status
    // and how long it ran. Call once.
    Outcome finish();

private:
    int pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::chrono::steady_clock::time_point start_;
};

// Runs `argv` to completion; see Child.
Outcome spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace quelvix::test
