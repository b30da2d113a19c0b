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

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <sys/socket.h>

namespace {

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

bool is_tcp(int fd)
{
    int type = 0;
    socklen_t length = sizeof(type);
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length)
{
    static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    const int result = real(fd, address, length);
    const int saved = errno;
    if (is_tcp(fd))
        pause_for(microseconds_from("QUELVIX_LATE_CONNECT_US"));
    errno = saved;
    return result;
}

extern "C" int close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    const bool tcp = is_tcp(fd);
    const int result = real(fd);
    const int saved = errno;
    if (tcp)
        pause_for(microseconds_from("QUELVIX_SLOW_CLOSE_US"));
    errno = saved;
    return result;
}
