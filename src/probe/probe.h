#pragma once

#include <cstdint>

// Times one TCP handshake to `host` (a name or dotted IPv4 address) on
// `port` and returns it in whole milliseconds, truncated.
//
// Returns 0 when nothing was measured: the name did not resolve to an IPv4
// address, the connection was refused, nothing answered within
// `timeout_seconds`, or any other step failed. A handshake that completes in
// under a millisecond also returns 0; the two are not told apart.
//
// Only the first IPv4 address the resolver returns is tried. The lookup is not
// part of the measured time. Writes nothing, throws nothing, and has released
// every socket and library handle it took by the time it returns.
std::int32_t probe_connect_ms(const char* host, std::uint16_t port,
                              std::int32_t timeout_seconds) noexcept;
