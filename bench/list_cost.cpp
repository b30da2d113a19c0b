// What a probe of many targets costs as whole processes: the list mode, the
// C program making the same connects (the floor), and the targets probed by
// single probes, one after another or all at once. The rows are interleaved
// round by round so that drift in the machine's load falls on all of them
// alike. Prints one line a row, tab-separated, for bench/list.sh:
//   LABEL RUNS MIN_MS MEDIAN_MS MAX_MS MEDIAN_PEAK_KIB
// The peak is the child's maximum resident set size; for single probes one
// after another the largest of them, for single probes all at once their
// sum (they run at the same time).
// Usage: list_cost ROUNDS SECONDS TARGETS ROW...
// TARGETS is "HOST:PORT,HOST:PORT,..."; each ROW is HOW:LABEL=PROGRAM, HOW
// one of
//   list      PROGRAM --list SECONDS TARGETS
//   floor     PROGRAM SECONDS TARGETS
//   serial    PROGRAM HOST PORT SECONDS for each target, one after another
//   parallel  the same, all started at once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Argv = std::vector<std::string>;

struct Row {
    std::string how;
    std::string label;
    std::vector<Argv> commands;  // one, or one a target
    std::vector<double> ms;
    std::vector<double> peak_kib;
};

// Starts argv with all three standard streams on /dev/null; returns its pid,
// or -1 when it could not be started. A fork, not a spawn that shares this
// process's memory until the exec: the kernel counts the memory a process
// held before its exec into its peak, and a forked copy of this small
// driver holds little of it.
pid_t start(const Argv& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            ::dup2(null, fd);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Returns the peak resident set size of the child PID in KiB once it has
// ended, or -1 when it could not be waited for.
double reap(pid_t pid)
{
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return -1;
    return static_cast<double>(usage.ru_maxrss);
}

// Runs one round of ROW and records its wall time and peak; returns whether
// every command started.
bool run(Row& row)
{
    const auto began = std::chrono::steady_clock::now();
    double peak = 0;
    bool ok = true;
    if (row.how == "parallel") {
        std::vector<pid_t> pids;
        for (const auto& command : row.commands)
            pids.push_back(start(command));
        for (const pid_t pid : pids) {
            const double kib = reap(pid);
            ok = ok && kib >= 0;
            peak += kib;
        }
    } else {
        for (const auto& command : row.commands) {
            const double kib = reap(start(command));
            ok = ok && kib >= 0;
            peak = std::max(peak, kib);
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    if (ok) {
        row.ms.push_back(ms);
        row.peak_kib.push_back(peak);
    }
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 5) {
        std::fputs("usage: list_cost ROUNDS SECONDS TARGETS HOW:LABEL=PROGRAM...\n", stderr);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::string seconds = argv[2];
    const std::string targets = argv[3];
    std::vector<std::pair<std::string, std::string>> each;  // host, port
    for (std::size_t from = 0; from < targets.size();) {
        std::size_t to = targets.find(',', from);
        if (to == std::string::npos)
            to = targets.size();
        const std::string entry = targets.substr(from, to - from);
        const std::size_t colon = entry.rfind(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "list_cost: not HOST:PORT: %s\n", entry.c_str());
            return 2;
        }
        each.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
        from = to + 1;
    }

    std::vector<Row> rows;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t colon = arg.find(':');
        const std::size_t equals = arg.find('=', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || equals == std::string::npos) {
            std::fprintf(stderr, "list_cost: not HOW:LABEL=PROGRAM: %s\n", argv[i]);
            return 2;
        }
        Row row{arg.substr(0, colon), arg.substr(colon + 1, equals - colon - 1), {}, {}, {}};
        const std::string program = arg.substr(equals + 1);
        if (row.how == "list")
            row.commands.push_back({program, "--list", seconds, targets});
        else if (row.how == "floor")
            row.commands.push_back({program, seconds, targets});
        else if (row.how == "serial" || row.how == "parallel")
            for (const auto& [host, port] : each)
                row.commands.push_back({program, host, port, seconds});
        else {
            std::fprintf(stderr, "list_cost: no such HOW: %s\n", row.how.c_str());
            return 2;
        }
        rows.push_back(std::move(row));
    }

    for (auto& row : rows)  // warm the page cache
        if (!run(row)) {
            std::fprintf(stderr, "list_cost: %s could not be started\n", row.label.c_str());
            return 1;
        }
    for (auto& row : rows) {
        row.ms.clear();
        row.peak_kib.clear();
    }
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < rows.size(); ++i)
            run(rows[(i + r) % rows.size()]);

    for (const auto& row : rows)
        std::printf("%s\t%zu\t%.3f\t%.3f\t%.3f\t%.0f\n", row.label.c_str(), row.ms.size(),
                    row.ms.empty() ? 0 : *std::min_element(row.ms.begin(), row.ms.end()),
                    median(row.ms),
                    row.ms.empty() ? 0 : *std::max_element(row.ms.begin(), row.ms.end()),
                    median(row.peak_kib));
    return 0;
}
