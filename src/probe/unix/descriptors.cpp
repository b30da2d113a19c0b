// The descriptor limit: RLIMIT_NOFILE, whose soft limit any process may raise
// to its hard one. A socket past it fails with EMFILE.

#include "probe/descriptors.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

namespace quelvix::platform {
namespace {

// The most descriptors counted one by one when /proc cannot be read.
constexpr rlim_t kCountedAtMost = 65536;

// Returns how many descriptors the process holds below `limit`: the entries
// of /proc/self/fd (less the one that reads them), or else each number
// asked about in turn, up to kCountedAtMost.
std::size_t open_descriptors(rlim_t limit)
{
    if (DIR* const folder = ::opendir("/proc/self/fd")) {
        std::size_t count = 0;
        while (const dirent* const entry = ::readdir(folder))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(folder);
        return count > 0 ? count - 1 : 0;
    }
    std::size_t count = 0;
    const rlim_t last = limit < kCountedAtMost ? limit : kCountedAtMost;
    for (rlim_t fd = 0; fd < last; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1)
            ++count;
    return count;
}

}  // namespace

std::size_t raise_descriptor_room() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited hard limit still ends at the kernel's own (nr_open); a
    // socket past that fails like any other and is reported so.
    const rlim_t ceiling = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 30 : limit.rlim_cur;
    const std::size_t open = open_descriptors(ceiling);
    return ceiling > open ? static_cast<std::size_t>(ceiling - open) : 0;
}

bool socket_lacked_descriptor() noexcept
{
    return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
}

}  // namespace quelvix::platform
