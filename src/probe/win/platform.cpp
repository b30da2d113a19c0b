// Windows Sockets 2: the library is started and cleaned up around each probe,
// non-blocking mode comes from ioctlsocket(FIONBIO), and a started connect is
// reported as WSAEWOULDBLOCK rather than BSD's EINPROGRESS.

#include "../platform.h"

#include <cstring>

// winsock2.h must come before windows.h, which would otherwise bring in the
// old winsock.h.
#include <winsock2.h>

#include <windows.h>

namespace quelvix::platform {

Library::Library() noexcept
{
    // The record's contents, the granted version included, are not needed:
    // a 0 return means the library is usable.
    WSADATA data{};
    ready_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Library::~Library()
{
    if (ready_)
        ::WSACleanup();
}

namespace {
SOCKET native(std::intptr_t handle) { return static_cast<SOCKET>(handle); }
}  // namespace

Socket::Socket() noexcept : handle_(static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, 0)))
{
}

Socket::~Socket()
{
    if (valid())
        ::closesocket(native(handle_));
}

bool Socket::valid() const noexcept { return native(handle_) != INVALID_SOCKET; }

void Socket::set_nonblocking() noexcept
{
    u_long on = 1;
    ::ioctlsocket(native(handle_), FIONBIO, &on);
}

bool Socket::start_connect(const Ipv4Target& target) noexcept
{
    sockaddr_in address;
    std::memcpy(&address, target.bytes, sizeof(address));
    if (::connect(native(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
        0)
        return true;
    // A non-blocking connect cannot finish without waiting for the peer, so
    // Winsock fails it with "would block" while the handshake goes on.
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

bool Socket::wait_writable(std::int32_t timeout_seconds) noexcept
{
    if (timeout_seconds < 0)
        return false;
    // Winsock's fd_set is a counted array of handles, not a bitmap indexed by
    // descriptor number, so no handle value can overflow it; the first
    // argument is ignored and given as Berkeley sockets would want it.
    //
    // Only writability is watched. Winsock reports a refused connect in the
    // exception set alone, so a refusal here waits out the limit and then
    // counts as nothing measured.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(native(handle_), &writable);
    timeval limit{};
    limit.tv_sec = timeout_seconds;
    limit.tv_usec = 0;
    const int ready =
        ::select(static_cast<int>(native(handle_)) + 1, nullptr, &writable, nullptr, &limit);
    return ready > 0;
}

int Socket::pending_error() noexcept
{
    int error = 0;
    int length = sizeof(error);
    ::getsockopt(native(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error;
}

std::int64_t monotonic_ns() noexcept
{
    // The performance counter ticks at a fixed frequency; split the
    // conversion so that ticks * 10^9 cannot overflow.
    LARGE_INTEGER frequency{};
    LARGE_INTEGER count{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&count);
    const std::int64_t f = frequency.QuadPart;
    const std::int64_t c = count.QuadPart;
    return (c / f) * 1'000'000'000 + (c % f) * 1'000'000'000 / f;
}

}  // namespace quelvix::platform
