// Berkeley sockets: no library to start, non-blocking mode through fcntl, and
// EINPROGRESS as the mark of a connect that has been started but not finished.

#include "probe/sockets.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelvix::platform {

Library::Library() noexcept : ready_(true) {}

Library::~Library() = default;

Socket::Socket() noexcept : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {}

Socket::~Socket()
{
    if (valid())
        ::close(static_cast<int>(handle_));
}

bool Socket::valid() const noexcept { return handle_ >= 0; }

void Socket::set_nonblocking() noexcept
{
    const int fd = static_cast<int>(handle_);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

namespace {

// Returns the cause that the error code `error` of a failed step names; never
// none, since the step did fail.
Cause failure_cause(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return Cause::refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return Cause::unreachable;
    case ETIMEDOUT:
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
    if (::connect(static_cast<int>(handle_), reinterpret_cast<const sockaddr*>(&address),
                  sizeof(address)) == 0 ||
        errno == EINPROGRESS)
        return Cause::none;
    return failure_cause(errno);
}

Cause Socket::wait(std::int32_t timeout_seconds, bool or_failed) noexcept
{
    // poll rather than select: select's fd_set is a fixed bitmap, and a
    // descriptor numbered at or above FD_SETSIZE (a parent that leaves many
    // descriptors open) would be written past its end. One descriptor,
    // writability only, and the count alone decides, as with select. poll
    // reports a failed connect as POLLERR whatever it was asked, so
    // `or_failed` changes nothing here.
    static_cast<void>(or_failed);
    if (timeout_seconds < 0)
        return Cause::other;
    const long long limit_ms = static_cast<long long>(timeout_seconds) * 1000;
    pollfd entry{};
    entry.fd = static_cast<int>(handle_);
    entry.events = POLLOUT;
    const int ready = ::poll(&entry, 1, limit_ms > INT_MAX ? INT_MAX : static_cast<int>(limit_ms));
    if (ready > 0)
        return Cause::none;
    return ready == 0 ? Cause::timed_out : Cause::other;
}

Cause Socket::pending_error() noexcept
{
    int error = 0;
    socklen_t length = sizeof(error);
    ::getsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_ERROR, &error, &length);
    return error == 0 ? Cause::none : failure_cause(error);
}

}  // namespace quelvix::platform
