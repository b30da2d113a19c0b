#include "spawn.h"

#include <cerrno>
#include <stdexcept>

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
[[noreturn]] void exec_child(char* const* argv, char* const* envp, const Pipe& out,
                             const Pipe& err, const SpawnOptions& options)
{
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, 0);
    ::dup2(out.write, 1);
    ::dup2(err.write, 2);
    if (options.fill_descriptors_to > 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const auto wanted = static_cast<rlim_t>(options.fill_descriptors_to) + 64;
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted < limit.rlim_max ? wanted : limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (int fd = 3; fd <= options.fill_descriptors_to; ++fd)
            ::dup2(null, fd);  // dup2 clears close-on-exec: these stay open
        // dup2 onto itself does nothing, so /dev/null's own number would be
        // closed by exec and left as a low hole for the program's socket.
        if (null <= options.fill_descriptors_to)
            ::fcntl(null, F_SETFD, 0);
    }
    ::execvpe(argv[0], argv, envp);
    ::_exit(127);
}

}  // namespace

Outcome spawn(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    for (const auto& entry : options.environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    Pipe out, err;
    if (options.stdout_reader_gone)
        out.close_read();

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        exec_child(args.data(), env.data(), out, err, options);
    out.close_write();
    err.close_write();

    Outcome outcome;
    pollfd ends[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_ends = (out.read >= 0) + 1;
    if (out.read < 0)
        ends[0].fd = -1;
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
                ends[i].fd = -1;
                --open_ends;
            }
        }
    }

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (WIFEXITED(wstatus))
        outcome.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        outcome.signal = WTERMSIG(wstatus);
    return outcome;
}

}  // namespace quelvix::test
