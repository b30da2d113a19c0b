#pragma once

#include <cstddef>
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

// --- Many targets side by side -------------------------------------------

// One target of probe_connect_each: a name or dotted IPv4 address, and a port.
struct ProbeTarget {
    const char* host;
    std::uint16_t port;
};

// Why a target of probe_connect_each ended as it did, where its outcome
// alone does not say.
enum class ProbeReason : std::uint8_t {
    none,
    lookup_timed_out,  // not_resolved: the lookup was still running at its bound
    no_descriptor,     // failed: no socket could be had within the descriptor limit
    no_thread,         // failed: no thread could be started for the lookup
    no_memory,         // failed: the probe found no memory for its own bookkeeping
};

struct ProbeListResult {
    ProbeResult result;
    ProbeReason reason;
    // The probe clock's reading (probe_clock_ns) when the outcome was known.
    std::int64_t finished_ns;
};

// Probes each of the `count` targets as probe_connect does (the first IPv4
// address, one attempt, its own wait of `timeout_seconds` from its own
// connect request, watching what `wait` names), all of them side by side,
// and writes into results[i] how the attempt on targets[i] ended.
//
// The lookups run side by side on threads of their own, a bounded number at
// a time, and each connect is requested as soon as its own lookup has found
// an address; a lookup still running `lookup_bound_seconds` after the call
// began is given up (not_resolved, lookup_timed_out), the other targets are
// probed as usual. So the call returns within about lookup_bound_seconds +
// timeout_seconds, whatever the resolver does. Descriptors are kept within
// the process's limit (raised to its hard limit first), leaving room for the
// lookups' own; a target that finds none left fails with no_descriptor.
//
// Writes nothing, throws nothing, and has closed every socket it opened by
// the time it returns. A lookup given up keeps running on its thread and
// lets go of its memory when it ends, touching nothing of the caller's.
void probe_connect_each(const ProbeTarget* targets, std::size_t count, std::int32_t timeout_seconds,
                        std::int32_t lookup_bound_seconds, ProbeWait wait,
                        ProbeListResult* results) noexcept;
