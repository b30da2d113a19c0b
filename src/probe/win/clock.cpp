// The performance counter, Windows's monotonic clock: a wall-clock change does
// not move it, and it ticks far finer than the millisecond of GetTickCount.

#include "probe/clock.h"

#include <windows.h>

namespace quelvix::platform {

std::int64_t monotonic_ns() noexcept
{
    // The counter ticks at a fixed frequency; split the conversion so that
    // ticks * 10^9 cannot overflow.
    LARGE_INTEGER frequency{};
    LARGE_INTEGER count{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&count);
    const std::int64_t f = frequency.QuadPart;
    const std::int64_t c = count.QuadPart;
    return (c / f) * 1'000'000'000 + (c % f) * 1'000'000'000 / f;
}

}  // namespace quelvix::platform
