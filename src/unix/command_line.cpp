// The command line on Linux: the arguments arrive as the bytes the caller
// passed, each already in its exact form whatever its encoding, so there is
// nothing to convert and nothing to allocate.

#include "command_line.h"

namespace quelvix::platform {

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
