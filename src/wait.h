#pragma once

#include <cstdint>

namespace quelvix {

// How long quelvix waits for a handshake, and quelvix-probe when given no
// SECONDS. The build sets it (QUELVIX_WAIT_SECONDS in CMakeLists.txt), so
// that the programs and the tests that time them read the one value.
inline constexpr std::int32_t kWaitSeconds = QUELVIX_WAIT_SECONDS;
static_assert(kWaitSeconds >= 1 && kWaitSeconds <= 30, "QUELVIX_WAIT_SECONDS is 1 to 30");

}  // namespace quelvix
