#include "probe/probe.h"

#include "probe/clock.h"
#include "probe/lookup.h"
#include "probe/outcome.h"
#include "probe/sockets.h"

namespace {
namespace platform = quelvix::platform;
using quelvix::outcome_of;
}  // namespace

ProbeResult probe_connect(const char* host, std::uint16_t port, std::int32_t timeout_seconds,
                          ProbeWait wait) noexcept
{
    ProbeResult result{ProbeOutcome::failed, 0, 0};

    // Declaration order is the acquisition order, so the destructors release
    // the socket first and the library last, on every return below.
    const platform::Library library;
    if (!library.ready())
        return result;

    platform::Ipv4Target target{};
    const std::int64_t lookup_start = platform::monotonic_ns();
    const platform::Lookup found = platform::lookup_first_ipv4(host, port, target);
    result.lookup_ns = platform::monotonic_ns() - lookup_start;
    if (found != platform::Lookup::found) {
        result.outcome = found == platform::Lookup::not_found ? ProbeOutcome::not_resolved
                                                              : ProbeOutcome::failed;
        return result;
    }

    platform::Socket socket;
    if (!socket.valid())
        return result;
    socket.set_nonblocking();

    // Only the handshake is timed: the request, the wait for it to finish and
    // the question whether it succeeded. Lookup and setup lie before the
    // start reading, the close and clean-up after the end reading. Each step
    // runs only when the one before it left no cause of failure.
    const std::int64_t start = platform::monotonic_ns();
    platform::Cause cause = socket.start_connect(target);
    if (cause == platform::Cause::none)
        cause = socket.wait(timeout_seconds, wait == ProbeWait::writable_or_failed);
    if (cause == platform::Cause::none)
        cause = socket.pending_error();
    const std::int64_t end = platform::monotonic_ns();

    result.outcome = outcome_of(cause);
    result.attempt_ns = end - start;
    return result;
}

std::int32_t probe_connect_ms(const char* host, std::uint16_t port,
                              std::int32_t timeout_seconds) noexcept
{
    const ProbeResult result = probe_connect(host, port, timeout_seconds, ProbeWait::writable);
    if (result.outcome != ProbeOutcome::connected)
        return 0;
    return static_cast<std::int32_t>(result.attempt_ns / 1'000'000);
}

std::int64_t probe_clock_ns() noexcept { return platform::monotonic_ns(); }
