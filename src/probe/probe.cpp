#include "probe.h"

#include "platform.h"

std::int32_t probe_connect_ms(const char* host, std::uint16_t port,
                              std::int32_t timeout_seconds) noexcept
{
    namespace platform = quelvix::platform;

    // Declaration order is the acquisition order, so the destructors release
    // the socket first and the library last, on every return below.
    const platform::Library library;
    if (!library.ready())
        return 0;

    platform::Ipv4Target target{};
    if (!platform::lookup_first_ipv4(host, port, target))
        return 0;

    platform::Socket socket;
    if (!socket.valid())
        return 0;
    socket.set_nonblocking();

    // Only the handshake is timed: the request, the wait for it to finish and
    // the question whether it succeeded. Lookup and setup lie before the
    // start reading, the close and clean-up after the end reading.
    const std::int64_t start = platform::monotonic_ns();
    if (!socket.start_connect(target))
        return 0;
    if (!socket.wait_writable(timeout_seconds))
        return 0;
    if (socket.pending_error() != 0)
        return 0;
    const std::int64_t end = platform::monotonic_ns();

    return static_cast<std::int32_t>((end - start) / 1'000'000);
}
