// How much a whole process costs: one loopback probe by quelvix and by the
// tools a user might pick instead, against a process that does nothing and
// a C program that makes the same system calls as quelvix (the floor for a
// program that does what quelvix does). Commands are interleaved round by
// round so that drift in the machine's load falls on all of them alike.
// Prints a Markdown table and a line for each build of quelvix.
// Usage: process_cost ROUNDS C_LABEL=C_PROGRAM LABEL=QUELVIX...
// Each program is run as `PROGRAM 127.0.0.1 PORT`: first the C program, then
// one row for each build of quelvix (the .deb's, the RPM's, another commit's).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Tool {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> ms;
};

// Runs argv with all three standard streams on /dev/null; returns the wall
// time in milliseconds, or a negative number when it could not be started.
double time_one(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fputs("usage: process_cost ROUNDS C_LABEL=C_PROGRAM LABEL=QUELVIX...\n", stderr);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<std::pair<std::string, std::string>> programs;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto equals = arg.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "process_cost: not LABEL=PROGRAM: %s\n", argv[i]);
            return 2;
        }
        programs.emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
    }

    // A listener that accepts and closes at once, on a thread of its own.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("process_cost");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop) {
            pollfd entry{listener, POLLIN, 0};
            if (::poll(&entry, 1, 100) == 1) {
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    ::close(c);
            }
        }
    });
    const std::string port = std::to_string(ntohs(address.sin_port));

    // The no-op process, the C program, then each build of quelvix.
    std::vector<Tool> tools = {{"no-op process (`/bin/true`)", {"/bin/true"}, {}}};
    for (const auto& [label, program] : programs)
        tools.push_back({label, {program, "127.0.0.1", port}, {}});
    const std::size_t first_other = tools.size();
    const std::vector<Tool> others = {
        {"`nc -z -w5`", {"nc", "-z", "-w5", "127.0.0.1", port}, {}},
        {"`curl telnet://` (`time_connect`)",
         {"curl", "-s", "-o", "/dev/null", "-w", "%{time_connect}", "telnet://127.0.0.1:" + port},
         {}},
        {"bash `/dev/tcp`", {"bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" + port}, {}},
    };
    tools.insert(tools.end(), others.begin(), others.end());
    for (auto& tool : tools)  // warm the page cache
        time_one(tool.argv);
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < tools.size(); ++i) {
            Tool& tool = tools[(i + r) % tools.size()];
            const double ms = time_one(tool.argv);
            if (ms >= 0)
                tool.ms.push_back(ms);
        }
    }
    stop = true;
    acceptor.join();

    const double noop = median(tools[0].ms);
    const double floor = tools[1].ms.empty() ? 0 : median(tools[1].ms);
    double fastest_other = 0;
    for (std::size_t i = first_other; i < tools.size(); ++i) {
        if (tools[i].ms.empty())
            continue;
        const double m = median(tools[i].ms);
        fastest_other = fastest_other == 0 ? m : std::min(fastest_other, m);
    }
    std::printf("| tool | runs | median ms | × no-op | × C, same calls |\n|---|---|---|---|---|\n");
    for (const auto& tool : tools) {
        if (tool.ms.empty()) {
            std::printf("| %s | 0 | not available | | |\n", tool.name.c_str());
            continue;
        }
        const double m = median(tool.ms);
        std::printf("| %s | %zu | %.3f | %.2f | %.2f |\n", tool.name.c_str(), tool.ms.size(), m,
                    m / noop, floor > 0 ? m / floor : 0.0);
    }
    std::printf("\n");
    for (std::size_t i = 2; i < first_other; ++i) {
        if (tools[i].ms.empty())
            continue;
        const double m = median(tools[i].ms);
        std::printf("%s: %.2f × the no-op process, %.2f × the C program making the same calls, "
                    "%.2f × the fastest other tool.\n",
                    tools[i].name.c_str(), m / noop, floor > 0 ? m / floor : 0.0,
                    fastest_other > 0 ? m / fastest_other : 0.0);
    }
    return 0;
}
