// The monotonic clock of POSIX, CLOCK_MONOTONIC: a wall-clock change does not
// move it, so a time measured across one stays true.

#include "probe/clock.h"

#include <ctime>

namespace quelvix::platform {

std::int64_t monotonic_ns() noexcept
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace quelvix::platform
