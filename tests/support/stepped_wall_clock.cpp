// Preloaded into the program by a test: once a TCP connect() has been called,
// the wall clock reads an hour later, as if it were set forward while the
// handshake was under way. Only this process's view of it moves; the system
// clock is left alone.
//
// A span timed with the monotonic clock does not see the step. One timed with
// the wall clock gains the whole hour.

#include "support/interpose.h"

#include <atomic>
#include <ctime>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

using quelvix::test::is_tcp;
using quelvix::test::next;

constexpr time_t kStepSeconds = 3600;

std::atomic<bool> stepped{false};

bool is_wall_clock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    if (is_tcp(fd))
        stepped = true;
    return real(fd, address, length);
}

extern "C" int clock_gettime(clockid_t clock, timespec* now)
{
    static const auto real = next<int (*)(clockid_t, timespec*)>("clock_gettime");
    const int result = real(clock, now);
    if (result == 0 && stepped && is_wall_clock(clock))
        now->tv_sec += kStepSeconds;
    return result;
}

extern "C" int gettimeofday(timeval* now, void* zone)
{
    static const auto real = next<int (*)(timeval*, void*)>("gettimeofday");
    const int result = real(now, zone);
    if (result == 0 && stepped)
        now->tv_sec += kStepSeconds;
    return result;
}
