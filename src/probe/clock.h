#pragma once

// The probe's clock, which every time it reports is read from: a monotonic
// one, whose call differs between POSIX and Windows. Defined in
// unix/clock.cpp and win/clock.cpp, of which the build compiles one.

#include <cstdint>

namespace quelvix::platform {

// Returns a reading of a monotonic clock in nanoseconds; later readings are
// never smaller than earlier ones, and wall-clock changes do not move it.
std::int64_t monotonic_ns() noexcept;

}  // namespace quelvix::platform
