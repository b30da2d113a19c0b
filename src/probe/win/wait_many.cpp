// Waiting on many sockets: Winsock's select. Its fd_set is a counted array of
// handles, and select reads as many as fd_count says, so the sets here are
// arrays of the program's own in that layout, as long as the list needs,
// rather than fd_set's FD_SETSIZE (64) handles. WSAPoll is no choice: before
// Windows 10 2004 it did not report a failed connect at all.

#include "probe/wait_many.h"

#include <cstddef>
#include <cstdlib>

#include <winsock2.h>

#include <windows.h>

namespace quelvix::platform {
namespace {

// Where fd_set keeps its handles, after its count.
constexpr std::size_t kHandlesAt = offsetof(fd_set, fd_array);

std::size_t set_size(std::size_t capacity) { return kHandlesAt + capacity * sizeof(SOCKET); }

// Returns the `index`-th of the two sets in `block`, each with room for
// `capacity` handles.
fd_set* set_in(void* block, std::size_t capacity, int index)
{
    return reinterpret_cast<fd_set*>(static_cast<char*>(block) + index * set_size(capacity));
}

SOCKET* handles_of(fd_set* set)
{
    return reinterpret_cast<SOCKET*>(reinterpret_cast<char*>(set) + kHandlesAt);
}

// Returns whether `handle` is among those `set` holds after select.
bool holds(fd_set* set, SOCKET handle)
{
    const SOCKET* const handles = handles_of(set);
    for (u_int i = 0; i < set->fd_count; ++i)
        if (handles[i] == handle)
            return true;
    return false;
}

}  // namespace

SocketWaiter::SocketWaiter(std::size_t capacity) noexcept
{
    const std::size_t room = capacity > 0 ? capacity : 1;
    // The size of one set stays a multiple of SOCKET's alignment, so the
    // second set is aligned as the first.
    block_ = std::malloc(2 * set_size(room));
    capacity_ = room;
}

SocketWaiter::~SocketWaiter() { std::free(block_); }

int SocketWaiter::wait(const Socket* const* sockets, std::size_t count, std::int32_t timeout_ms,
                       bool or_failed, bool* became_ready) noexcept
{
    if (count > capacity_ || timeout_ms < 0)
        return -1;
    // select with no socket at all fails (WSAEINVAL) rather than waiting.
    if (count == 0) {
        ::Sleep(static_cast<DWORD>(timeout_ms));
        return 0;
    }
    fd_set* const writable = set_in(block_, capacity_, 0);
    fd_set* const failed = set_in(block_, capacity_, 1);
    SOCKET* const writable_handles = handles_of(writable);
    SOCKET* const failed_handles = handles_of(failed);
    for (std::size_t i = 0; i < count; ++i) {
        const auto handle = static_cast<SOCKET>(sockets[i]->handle());
        writable_handles[i] = handle;
        failed_handles[i] = handle;
    }
    writable->fd_count = static_cast<u_int>(count);
    failed->fd_count = static_cast<u_int>(count);
    timeval limit{};
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_usec = (timeout_ms % 1000) * 1000;
    const int ready = ::select(0, nullptr, writable, or_failed ? failed : nullptr, &limit);
    if (ready < 0)
        return -1;
    // select counts a socket once for each set it is left in.
    int became = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto handle = static_cast<SOCKET>(sockets[i]->handle());
        became_ready[i] =
            ready > 0 && (holds(writable, handle) || (or_failed && holds(failed, handle)));
        became += became_ready[i] ? 1 : 0;
    }
    return became;
}

}  // namespace quelvix::platform
