#include "spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quelvix::test {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        read = ends[0];
        write = ends[1];
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    void close_read()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void close_write()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(char* const* argv, char* const* envp, int out, const Pipe& err,
                             const SpawnOptions& options)
{
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err.write, 2);
    // Like a monitoring agent, hand over the standard three and nothing that
    // the test runner happens to hold open. No descriptor can lie above the
    // hard limit; the range stops there because qemu-user (7.2), running an
    // arm64 runner, walks it one number at a time and would never end ~0U.
    rlimit open_files{};
    ::getrlimit(RLIMIT_NOFILE, &open_files);
    const rlim_t highest = open_files.rlim_max < ~0U ? open_files.rlim_max : ~0U;
    ::close_range(3, static_cast<unsigned int>(highest), 0);
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0)
        ::_exit(127);
    if (options.stdout_full_file) {
        const rlimit limit{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.fill_descriptors_to > 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const auto wanted = static_cast<rlim_t>(options.fill_descriptors_to) + 64;
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted < limit.rlim_max ? wanted : limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (int fd = 3; fd <= options.fill_descriptors_to; ++fd)
            ::dup2(0, fd);
    }
    if (options.stdin_closed)
        ::close(0);
    if (options.open_files_limit > 0) {
        const rlimit limit{options.open_files_limit, options.open_files_limit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.address_space_limit > 0) {
        const rlimit limit{options.address_space_limit, options.address_space_limit};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    ::execvpe(argv[0], argv, envp);
    ::_exit(127);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    // An entry given in the options replaces the inherited one of that name.
    const auto overridden = [&options](const char* entry) {
        // Whole names are compared: a given "PATH=/bin" replaces an inherited "PATH=/usr/bin" but
        // not "PATHS=x".
        const std::string_view name(entry, std::strcspn(entry, "="));
        for (const auto& given : options.environment)
            if (given.compare(0, given.find('='), name) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e))
            env.push_back(*e);
    for (const auto& entry : options.environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    Pipe out, err;
    if (options.stdout_reader_gone)
        out.close_read();
    // Unlinked at once: the program needs only the descriptor.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        options.stdout_full_file ? std::tmpfile() : nullptr, std::fclose);
    if (options.stdout_full_file && !file)
        throw std::runtime_error("tmpfile failed");
    // With the file in use, nobody writes to the stdout pipe, so finish() meets its end at once
    // and returns an empty out.
    const int child_out = file ? ::fileno(file.get()) : out.write;

    start_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0)
        exec_child(args.data(), env.data(), child_out, err, options);
    out_ = out.read;
    err_ = err.read;
    // Keeps the Pipe destructors off the read ends. They still close the parent's write ends,
    // without which finish() would never see end of file.
    out.read = -1;
    err.read = -1;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)), start_(other.start_)
{
}

Child::~Child()
{
    // Waits without sending a signal, so a program that does not end by itself blocks here unless
    // kill() came first.
    if (pid_ > 0)
        finish();
}

void Child::kill(int signal) const
{
    // A pid of -1 would send the signal to every process the caller may signal.
    if (pid_ > 0)
        ::kill(pid_, signal);
}

Outcome Child::finish()
{
    Outcome outcome;
    // Both pipes are polled together, since a program blocked on one full pipe would never end the
    // other. poll() ignores negative descriptors, such as a stdout whose reader is gone.
    pollfd ends[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_ends = (out_ >= 0 ? 1 : 0) + (err_ >= 0 ? 1 : 0);
    while (open_ends > 0) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(ends[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(ends[i].fd);
                ends[i].fd = -1;
                --open_ends;
            }
        }
    }
    out_ = err_ = -1;

    int wstatus = 0;
    // Comes after the draining: a program still writing to a full pipe could not exit.
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    // Death by signal leaves status at -1; a failed chdir or exec shows as 127.
    if (WIFEXITED(wstatus))
        outcome.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        outcome.signal = WTERMSIG(wstatus);
    return outcome;
}

Outcome spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    return Child(argv, options).finish();
}

}  // namespace quelvix::test
