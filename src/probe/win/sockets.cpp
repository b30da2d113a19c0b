// Windows Sockets 2: the library is started and cleaned up around each probe,
// non-blocking mode comes from ioctlsocket(FIONBIO), and a started connect is
// reported as WSAEWOULDBLOCK rather than BSD's EINPROGRESS.

#include "probe/sockets.h"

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

namespace {

// Returns the cause that the Winsock error code `error` of a failed step
// names; never none, since the step did fail.
Cause failure_cause(int error)
{
    switch (error) {
    case WSAECONNREFUSED:
        return Cause::refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return Cause::unreachable;
    case WSAETIMEDOUT:
        return Cause::timed_out;
    default:
        return Cause::other;
    }
}

}  // namespace

Cause Socket::start_connect(const Ipv4Target& target) noexcept
{
    sockaddr_in address;
    std::memcpy(&address, target.bytes, sizeof(address));
    if (::connect(native(handle_), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
        0)
        return Cause::none;
    // A non-blocking connect cannot finish without waiting for the peer, so
    // Winsock fails it with "would block" while the handshake goes on.
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK ? Cause::none : failure_cause(error);
}

Cause Socket::wait(std::int32_t timeout_seconds, bool or_failed) noexcept
{
    if (timeout_seconds < 0)
        return Cause::other;
    // Winsock's fd_set is a counted array of handles, not a bitmap indexed by
    // descriptor number, so no handle value can overflow it; the first
    // argument is ignored and given as Berkeley sockets would want it.
    //
    // Winsock reports a connect that failed (refused, unreachable) in the
    // exception set alone, never as writable. Watching writability alone, a
    // refusal waits out the limit and then counts as nothing measured; with
    // `or_failed` the exception set is watched too, and the pending error
    // then says what happened. Either way the count alone decides.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(native(handle_), &writable);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(native(handle_), &failed);
    timeval limit{};
    limit.tv_sec = timeout_seconds;
    limit.tv_usec = 0;
    const int ready = ::select(static_cast<int>(native(handle_)) + 1, nullptr, &writable,
                               or_failed ? &failed : nullptr, &limit);
    if (ready > 0)
        return Cause::none;
    return ready == 0 ? Cause::timed_out : Cause::other;
}

Cause Socket::pending_error() noexcept
{
    int error = 0;
    int length = sizeof(error);
    ::getsockopt(native(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error == 0 ? Cause::none : failure_cause(error);
}

}  // namespace quelvix::platform
