// Preloaded into the program by the accuracy cases: a TCP connect() returns
// QUELVIX_LATE_CONNECT_US microseconds after the SYN has left, and closing a
// TCP socket takes QUELVIX_SLOW_CLOSE_US more after the FIN has left.
//
// Neither changes what a correct program prints: the connect request belongs
// inside the measured span and the wait simply has less left to do, and the
// close comes after the end reading. A start reading taken after connect()
// returns, though, now misses milliseconds of the handshake and falls below
// the wire time, and an end reading taken after the close gains them. On the
// wire both calls take microseconds, too little for a whole-millisecond result
// to show where the readings sit.
//
// With QUELVIX_CONNECT_LOG set, each TCP connect() also appends a line
// "LOCAL_PORT SECONDS.NANOSECONDS" to that file: the wall-clock time at which
// the program called connect(), the moment just after a correct start
// reading. The wall clock is the one packet captures use, so the gap between
// the call and the SYN on the wire can be measured rather than guessed.

#include "support/interpose.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using quelvix::test::is_tcp;
using quelvix::test::next;

long microseconds_from(const char* name)
{
    const char* text = std::getenv(name);
    return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

void pause_for(long us)
{
    timespec left{us / 1'000'000, (us % 1'000'000) * 1000};
    while (us > 0 && ::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int real_close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    return real(fd);
}

// Appends the call time of a connect on fd to QUELVIX_CONNECT_LOG, if set.
// Nothing is logged for a socket without a local IPv4 port, or when the file
// cannot be written; the accuracy check then finds the probe missing.
void log_call(int fd, const timespec& called)
{
    const char* path = std::getenv("QUELVIX_CONNECT_LOG");
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (path == nullptr || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return;
    char line[64];
    const int size = std::snprintf(line, sizeof(line), "%u %lld.%09ld\n", ntohs(local.sin_port),
                                   static_cast<long long>(called.tv_sec), called.tv_nsec);
    const int out = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    if (size > 0 && static_cast<std::size_t>(size) < sizeof(line))
        static_cast<void>(::write(out, line, static_cast<std::size_t>(size)));
    real_close(out);
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    // Read first, so that nothing of this shim lies between the program's
    // start reading and this one.
    timespec called{};
    ::clock_gettime(CLOCK_REALTIME, &called);
    static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    const int result = real(fd, address, length);
    const int saved = errno;
    if (is_tcp(fd)) {
        log_call(fd, called);
        pause_for(microseconds_from("QUELVIX_LATE_CONNECT_US"));
    }
    errno = saved;
    return result;
}

extern "C" int close(int fd)
{
    const bool tcp = is_tcp(fd);
    const int result = real_close(fd);
    const int saved = errno;
    if (tcp)
        pause_for(microseconds_from("QUELVIX_SLOW_CLOSE_US"));
    errno = saved;
    return result;
}
