#include "../os.h"

namespace quelvix {

// Windows has no SIGPIPE: a write to a closed pipe already just fails.
void ignore_broken_pipe() noexcept {}

}  // namespace quelvix
