// Waiting on many sockets: poll on an array of the program's own, which has
// no FD_SETSIZE limit on the descriptors' number or value.

#include "probe/wait_many.h"

#include <climits>
#include <cstdlib>

#include <poll.h>

namespace quelvix::platform {

SocketWaiter::SocketWaiter(std::size_t capacity) noexcept
    : block_(std::malloc((capacity > 0 ? capacity : 1) * sizeof(pollfd))), capacity_(capacity)
{
}

SocketWaiter::~SocketWaiter() { std::free(block_); }

int SocketWaiter::wait(const Socket* const* sockets, std::size_t count, std::int32_t timeout_ms,
                       bool or_failed, bool* became_ready) noexcept
{
    // poll reports a failed connect as POLLERR whatever it was asked, so
    // `or_failed` changes nothing here, as in Socket::wait.
    static_cast<void>(or_failed);
    if (count > capacity_ || timeout_ms < 0)
        return -1;
    auto* const entries = static_cast<pollfd*>(block_);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].fd = static_cast<int>(sockets[i]->handle());
        entries[i].events = POLLOUT;
        entries[i].revents = 0;
    }
    const int ready = ::poll(count > 0 ? entries : nullptr, static_cast<nfds_t>(count), timeout_ms);
    if (ready < 0)
        return -1;
    for (std::size_t i = 0; i < count; ++i)
        became_ready[i] = ready > 0 && entries[i].revents != 0;
    return ready;
}

}  // namespace quelvix::platform
