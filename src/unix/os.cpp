#include "../os.h"

#include <csignal>

namespace quelvix {

// By default SIGPIPE kills a process that writes into a pipe nobody reads,
// with status 141; ignored, the write just fails and is left unreported.
void ignore_broken_pipe() noexcept { std::signal(SIGPIPE, SIG_IGN); }

// The arguments arrive as the bytes the caller passed; there is no other
// encoding to convert from.
Arguments exact_arguments(int argc, char* argv[]) { return {argc, argv}; }

}  // namespace quelvix
