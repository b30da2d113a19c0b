#include "../platform.h"

#include <csignal>

namespace quelvix::platform {

// By default SIGPIPE kills a process that writes into a pipe nobody reads
// (status 141), and SIGXFSZ one that writes past its file size limit (status
// 153, stdout a regular file under `ulimit -f`). Ignored, the write just fails
// (EPIPE, EFBIG) and is left unreported.
void ignore_write_signals() noexcept
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

// The arguments arrive as the bytes the caller passed; there is no other
// encoding to convert from, and nothing to allocate.
bool exact_arguments(int argc, char* argv[], Arguments& arguments) noexcept
{
    arguments = {argc, argv};
    return true;
}

bool utf8_arguments(int argc, char* argv[], Arguments& arguments) noexcept
{
    arguments = {argc, argv};
    return true;
}

}  // namespace quelvix::platform
