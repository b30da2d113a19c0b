// The program tests' entry: the tables of cases, run against whichever
// program and build the command line names, e.g.
//   program_tests --binary build/dev/src/quelvix
//   probe_program_tests --probe --binary build/dev/src/quelvix-probe
//   program_tests --launcher wine --windows --binary quelvix.exe
//   program_tests --launcher qemu-aarch64 --emulated --preload arm64.so --binary quelvix

#include "program_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace quelvix::test {
namespace {
Runner the_runner;
}

const Runner& runner() { return the_runner; }

bool Runner::parse(int argc, char** argv, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--probe") {
            probe_ = true;
        } else if (arg == "--windows") {
            windows_ = true;
        } else if (arg == "--emulated") {
            emulated_ = true;
        } else if (arg == "--preload" && i + 1 < argc) {
            preload_ = argv[++i];
        } else if ((arg == "--binary" || arg == "--failing-malloc-binary" ||
                    arg == "--wildcard-binary") &&
                   i + 1 < argc) {
            // A path is made absolute, so that it still names the program
            // from a case that starts it in another working directory.
            std::string& path = arg == "--binary"                  ? binary_
                                : arg == "--failing-malloc-binary" ? failing_malloc_binary_
                                                                   : wildcard_binary_;
            path = argv[++i];
            if (path.find('/') != std::string::npos)
                path = std::filesystem::absolute(path).string();
        } else if (arg == "--launcher" && i + 1 < argc) {
            launcher_.emplace_back(argv[++i]);
        } else {
            error = "unknown argument: " + arg;
            return false;
        }
    }
    if (binary_.empty())
        error = "no --binary given";
    return !binary_.empty();
}

namespace {
std::vector<std::string> launch(const std::vector<std::string>& launcher, const std::string& binary,
                                const std::vector<std::string>& args)
{
    std::vector<std::string> argv = launcher;
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}
}  // namespace

std::vector<std::string> Runner::command(const std::vector<std::string>& args) const
{
    return launch(launcher_, binary_, args);
}

std::vector<std::string> Runner::failing_malloc_command(const std::vector<std::string>& args) const
{
    if (failing_malloc_binary_.empty())
        return {};
    return launch(launcher_, failing_malloc_binary_, args);
}

std::vector<std::string> Runner::wildcard_command(const std::vector<std::string>& args) const
{
    if (wildcard_binary_.empty())
        return {};
    return launch(launcher_, wildcard_binary_, args);
}

Outcome run_launched(const std::vector<std::string>& command, const SpawnOptions& options)
{
    constexpr std::chrono::milliseconds kQuickerThanAnyStart{25};
    Outcome o = spawn(command, options);
    for (int again = 0; again < 2 && the_runner.windows() && o.status == 1 && o.out.empty() &&
                        o.err.empty() && o.elapsed < kQuickerThanAnyStart;
         ++again) {
        std::fprintf(stderr,
                     "note: the launcher ended with status 1 in %lld ms, before the program ran; "
                     "running it again\n",
                     static_cast<long long>(o.elapsed.count()));
        o = spawn(command, options);
    }
    return o;
}

long fail_each_allocation(const std::vector<std::string>& args, long most, bool& finished,
                          const std::function<void(long n, const Outcome& o, bool failed)>& each)
{
    finished = false;
    for (long n = 1; n <= most; ++n) {
        const std::string only = "QUELVIX_FAIL_MALLOC_ONLY=" + std::to_string(n);
        Outcome o =
            the_runner.windows()
                ? run_launched(the_runner.failing_malloc_command(args), {.environment = {only}})
                : run_launched(the_runner.command(args),
                               {.environment = {the_runner.preload_entry(), only}});
        const std::string note = "failing_malloc: allocation " + std::to_string(n) + " failed\n";
        const std::size_t at = o.err.find(note);
        if (at == std::string::npos) {
            finished = true;
            each(n, o, false);
            return n - 1;
        }
        o.err.erase(at, note.size());
        each(n, o, true);
    }
    return most;
}

std::vector<UnwritableStdout> unwritable_stdouts()
{
    std::vector<UnwritableStdout> sinks = {{"a pipe nobody reads", {.stdout_reader_gone = true}}};
    if (!the_runner.windows())
        sinks.push_back({"a file at its size limit", {.stdout_full_file = true}});
    return sinks;
}

AddressSpaceBand tight_address_space_band()
{
    const auto refused_by_loader = [](unsigned long bytes) {
        return spawn(the_runner.command({}), {.address_space_limit = bytes}).status == 127;
    };
    unsigned long refused = 64UL * 1024;
    unsigned long started = 64UL * 1024 * 1024;
    if (refused_by_loader(started))
        return {};
    while (started - refused > 4096) {
        const unsigned long middle = refused + (started - refused) / 2;
        (refused_by_loader(middle) ? refused : started) = middle;
    }
    return {refused, started + 1024UL * 1024};
}

}  // namespace quelvix::test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    // Listing the tests needs no binary; CTest asks for the list at build time.
    if (!testing::GTEST_FLAG(list_tests) && !quelvix::test::the_runner.parse(argc, argv, error)) {
        std::fprintf(stderr, "program_tests: %s\n", error.c_str());
        return 2;
    }
    return RUN_ALL_TESTS();
}
