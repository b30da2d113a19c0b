#pragma once

// The probe's lookup of a host's IPv4 address. The resolver's calls read the
// same under Berkeley sockets and Winsock, so it is defined once, in
// lookup.cpp, with the platform's headers from unix/ or win/
// (system_sockets.h).

#include "probe/sockets.h"

#include <cstdint>

namespace quelvix::platform {

// What a lookup came to.
enum class Lookup : std::uint8_t {
    found,
    not_found,  // the name has no IPv4 address, or names nothing
    failed,     // the resolver could not answer at all: it ran out of memory
};

// Resolves `host` to IPv4 stream addresses and copies the first one into
// `target` with its port set to `port` in network byte order. The resolver's
// answer is freed before this returns. Returns found, or else not_found or
// failed, leaving `target` untouched.
Lookup lookup_first_ipv4(const char* host, std::uint16_t port, Ipv4Target& target) noexcept;

}  // namespace quelvix::platform
