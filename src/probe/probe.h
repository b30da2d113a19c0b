#pragma once

#include <cstdint>

// How a probe ended.
enum class ProbeOutcome : std::uint8_t {
    connected,     // the handshake completed within the wait
    refused,       // the target answered with a reset
    timed_out,     // nothing answered within the wait
    unreachable,   // the network or the host could not be reached (an ICMP error, no route)
    not_resolved,  // the name did not resolve to an IPv4 address
    failed,        // any other step failed
};

// What the wait for the handshake watches. Berkeley sockets report a failed
// connect as writable, so there the two are the same. Winsock reports it in
// the exception set alone: watching writability alone, a refusal there waits
// out the limit and then counts as nothing measured.
enum class ProbeWait : std::uint8_t {
    writable,            // writability alone
    writable_or_failed,  // writability, and the exception set where Winsock reports a failure
};

struct ProbeResult {
    ProbeOutcome outcome;
    // Nanoseconds from just before the connect request to the moment its
    // outcome was known: the handshake time when the outcome is connected.
    // 0 when no request was made.
    std::int64_t attempt_ns;
    // Nanoseconds the name lookup took; 0 when none was made.
    std::int64_t lookup_ns;
};

// Makes one TCP connection attempt to `host` (a name or dotted IPv4 address)
// on `port`, waiting at most `timeout_seconds` for it, watching what `wait`
// names, and returns how it ended and how long it took.
//
// Only the first IPv4 address the resolver returns is tried. The lookup is
// timed on its own and is not bounded by the wait. Writes nothing, throws
// nothing, and has released every socket and library handle it took by the
// time it returns.
ProbeResult probe_connect(const char* host, std::uint16_t port, std::int32_t timeout_seconds,
                          ProbeWait wait) noexcept;

// Times one TCP handshake to `host` on `port` and returns it in whole
// milliseconds, truncated: probe_connect watching writability alone.
//
// Returns 0 when nothing was measured: the name did not resolve to an IPv4
// address, the connection was refused, nothing answered within
// `timeout_seconds`, or any other step failed. A handshake that completes in
// under a millisecond also returns 0; the two are not told apart.
std::int32_t probe_connect_ms(const char* host, std::uint16_t port,
                              std::int32_t timeout_seconds) noexcept;

// Returns a reading in nanoseconds of the monotonic clock the probe times
// with, so that a caller's own times are on the same clock.
std::int64_t probe_clock_ns() noexcept;
