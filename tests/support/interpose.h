#pragma once

// What the preloaded test libraries share: they stand in for a libc call and
// hand it on to the real one.

#include <dlfcn.h>
#include <sys/socket.h>

namespace quelvix::test {

// Returns whether fd is a stream socket, the kind the probe dials with; the
// loader's and the runtime's own descriptors are left to the real calls.
inline bool is_tcp(int fd)
{
    int type = 0;
    socklen_t length = sizeof(type);
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

// Returns the next definition of `name` after this library's own: the real
// call, or null when there is none.
template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace quelvix::test
