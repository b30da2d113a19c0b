// The resolver calls read the same under Berkeley sockets and Winsock; only
// the headers differ, and system_sockets.h is the platform's own, from unix/
// or win/.

#include "probe/lookup.h"

#include "system_sockets.h"

#include <cstring>

namespace quelvix::platform {

static_assert(sizeof(sockaddr_in) == sizeof(Ipv4Target::bytes));

Lookup lookup_first_ipv4(const char* host, std::uint16_t port, Ipv4Target& target) noexcept
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;

    addrinfo* answer = nullptr;
    const int error = getaddrinfo(host, nullptr, &hints, &answer);
    // Out of memory says nothing about the name.
    if (error == EAI_MEMORY)
        return Lookup::failed;
    if (error != 0)
        return Lookup::not_found;
    // A resolver that reports success without an address is a failure, not
    // something to dereference.
    const bool found = answer != nullptr && answer->ai_addr != nullptr;
    if (found) {
        // The address is copied whole, as the resolver gave it; only the port
        // is ours.
        sockaddr_in address;
        std::memcpy(&address, answer->ai_addr, sizeof(address));
        address.sin_port = htons(port);
        std::memcpy(target.bytes, &address, sizeof(address));
    }
    if (answer != nullptr)
        freeaddrinfo(answer);
    return found ? Lookup::found : Lookup::not_found;
}

}  // namespace quelvix::platform
