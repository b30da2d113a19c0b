// Winsock's sockets are kernel handles, not descriptors counted against a
// per-process limit: there is no limit to raise, and creating one fails only
// when the system runs short (WSAEMFILE, WSAENOBUFS).

#include "probe/descriptors.h"

#include <cstdint>

#include <winsock2.h>

namespace quelvix::platform {

std::size_t raise_descriptor_room() noexcept { return SIZE_MAX; }

bool socket_lacked_descriptor() noexcept
{
    const int error = ::WSAGetLastError();
    return error == WSAEMFILE || error == WSAENOBUFS;
}

}  // namespace quelvix::platform
