// By default SIGPIPE kills a process that writes into a pipe nobody reads
// (status 141), and SIGXFSZ one that writes past its file size limit (status
// 153, stdout a regular file under `ulimit -f`). Ignored, the write just fails
// (EPIPE, EFBIG) and is left unreported.

#include "signals.h"

#include <csignal>

namespace quelvix::platform {

void ignore_write_signals() noexcept
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace quelvix::platform
