#pragma once

// Waiting on many sockets at once, as the list mode (probe_list.cpp) waits
// on its attempts: poll on POSIX, Winsock's select on Windows, neither with
// a fixed limit on the sockets' number or their handles' values. Defined in
// unix/wait_many.cpp and win/wait_many.cpp, of which the build compiles one.

#include "probe/sockets.h"

#include <cstddef>
#include <cstdint>

namespace quelvix::platform {

// Waits on sockets, each for what Socket::wait watches, up to `capacity` of
// them.
class SocketWaiter {
public:
    // Makes room to wait on up to `capacity` sockets; check ready().
    explicit SocketWaiter(std::size_t capacity) noexcept;
    ~SocketWaiter();
    SocketWaiter(const SocketWaiter&) = delete;
    SocketWaiter& operator=(const SocketWaiter&) = delete;

    bool ready() const noexcept { return block_ != nullptr; }

    // Waits at most `timeout_ms` for any of the `count` sockets (at most
    // `capacity`) to become writable, and when `or_failed`, for Winsock to
    // report its connect failed; with no sockets at all it just sleeps that
    // long. Sets became_ready[i] to whether sockets[i] did. Returns how many
    // did, 0 when the time passed first, -1 when the wait itself failed.
    int wait(const Socket* const* sockets, std::size_t count, std::int32_t timeout_ms,
             bool or_failed, bool* became_ready) noexcept;

private:
    void* block_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace quelvix::platform
