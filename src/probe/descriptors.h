#pragma once

// The room for sockets that the list mode (probe_list.cpp) opens at once:
// POSIX counts them against a per-process descriptor limit, Winsock does
// not. Defined in unix/descriptors.cpp and win/descriptors.cpp, of which the
// build compiles one.

#include <cstddef>

namespace quelvix::platform {

// Raises the process's limit on open descriptors as far as it may be raised
// (the soft limit to the hard one), and returns how many more the process
// may open: the limit less those open now, or, where sockets are not counted
// against such a limit, a number no list of targets reaches.
std::size_t raise_descriptor_room() noexcept;

// Returns whether the latest Socket that could not be created failed for want
// of a descriptor (or the buffers one needs); call right after it failed.
bool socket_lacked_descriptor() noexcept;

}  // namespace quelvix::platform
