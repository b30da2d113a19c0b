// How much stack a lookup of the list mode uses: the product's own
// lookup_first_ipv4 run on a thread the product's own start_thread made,
// as a lookup thread of quelvix-probe --list runs it. Before the lookup the
// thread fills a large area below its frame with a pattern; afterwards the
// deepest byte the pattern no longer holds is how far down the lookup went.
// Prints, for each name in turn (the first pays the resolver's first-use
// set-up, so a run of one name is the figure to size by):
//   NAME-LENGTH OUTCOME DEPTH-BYTES
// Usage: lookup_stack NAME...
//
// On Linux, `lookup_stack --smallest NAME` also finds the smallest stack
// size given to start_thread on which the lookup of NAME (a first use)
// completes, by trying each size in a child process of its own: that one
// counts what the thread's start puts on the stack too (glibc places the
// thread's TLS there).
//
// The figures in probe_list.cpp came from runs in a network namespace of
// their own (ip netns add; lo up) with testbed/slow_dns answering on
// 127.0.0.53, under `unshare --mount` with a resolv.conf naming it and a
// hosts file bound over /etc's: localhost and a 246-character name by the
// hosts file, a short and a 248-character name by DNS, each in a fresh
// process; so no name ever reaches the system's resolver.
//
// Not part of the product or its tests. For Windows, the same file builds
// with mingw-w64 beside the product's probe library of the windows preset:
//   x86_64-w64-mingw32-g++ -std=c++20 -O2 -Isrc bench/lookup_stack.cpp \
//       build/windows/tests/win64/mingw/src/libquelvix_probe.a -lws2_32 -static -o lookup_stack.exe

#include "probe/lookup.h"
#include "probe/threads.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace platform = quelvix::platform;

constexpr std::size_t kThreadStack = std::size_t{4} * 1024 * 1024;
constexpr std::size_t kPainted = std::size_t{3} * 1024 * 1024;
constexpr unsigned char kPattern = 0xa5;

unsigned char* volatile painted_low = nullptr;

// Fills kPainted bytes of stack below the caller's frame with the pattern.
// Its frame is gone when it returns, and the lookup's frames take its place.
__attribute__((noinline)) void paint()
{
    unsigned char area[kPainted];
    std::memset(area, kPattern, sizeof(area));
    painted_low = area;
    asm volatile("" : : "r"(area) : "memory");
}

// Returns how many bytes from the top of the painted area down to the
// deepest one that no longer holds the pattern.
__attribute__((noinline)) std::size_t depth()
{
    const unsigned char* const low = painted_low;
    std::size_t untouched = 0;
    while (untouched < kPainted && low[untouched] == kPattern)
        ++untouched;
    return kPainted - untouched;
}

struct Measure : platform::ThreadJob {
    const char* host;
    bool paint_first;
    std::atomic<bool> done{false};
    platform::Lookup found = platform::Lookup::failed;
    std::size_t used = 0;
};

void measure(platform::ThreadJob* thread) noexcept
{
    auto* const job = static_cast<Measure*>(thread);
    if (job->paint_first)
        paint();
    // As run_lookup: the sockets library is started on the thread itself.
    {
        const platform::Library library;
        platform::Ipv4Target target{};
        job->found = platform::lookup_first_ipv4(job->host, 7000, target);
    }
    if (job->paint_first)
        job->used = depth();
    job->done.store(true, std::memory_order_release);
}

const char* name_of(platform::Lookup found)
{
    switch (found) {
    case platform::Lookup::found:
        return "found";
    case platform::Lookup::not_found:
        return "not_found";
    case platform::Lookup::failed:
        break;
    }
    return "failed";
}

// Returns whether the lookup of `host` completed on a thread of `stack` bytes.
bool lookup_on(const char* host, std::size_t stack, bool paint_first, Measure& job)
{
    job.run = measure;
    job.host = host;
    job.paint_first = paint_first;
    if (!platform::start_thread(job, stack))
        return false;
    while (!job.done.load(std::memory_order_acquire))
        std::this_thread::yield();
    return true;
}

#ifndef _WIN32
// Returns the smallest stack, in 4 KiB steps, on which a first lookup of
// `host` completes in a child process, or 0 when none up to the largest did.
std::size_t smallest_stack(const char* host)
{
    std::size_t smallest = 0;
    for (std::size_t stack = 256 * 1024; stack >= 16 * 1024; stack -= 4096) {
        const pid_t child = ::fork();
        if (child == 0) {
            Measure job;
            ::_exit(lookup_on(host, stack, false, job) ? 0 : 3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            break;
        smallest = stack;
    }
    return smallest;
}
#endif

}  // namespace

int main(int argc, char* argv[])
{
#ifndef _WIN32
    if (argc == 3 && std::strcmp(argv[1], "--smallest") == 0) {
        std::printf("%zu %zu\n", std::strlen(argv[2]), smallest_stack(argv[2]));
        return 0;
    }
#endif
    if (argc < 2) {
        std::fputs("usage: lookup_stack NAME...\n", stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        Measure job;
        if (!lookup_on(argv[i], kThreadStack, true, job)) {
            std::fputs("lookup_stack: no thread\n", stderr);
            return 1;
        }
        std::printf("%zu %s %zu\n", std::strlen(argv[i]), name_of(job.found), job.used);
    }
    return 0;
}
