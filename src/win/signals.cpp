// Windows has no SIGPIPE or SIGXFSZ: a write to a closed pipe or a full file
// already just fails, so there is nothing to ignore.

#include "signals.h"

namespace quelvix::platform {

void ignore_write_signals() noexcept {}

}  // namespace quelvix::platform
