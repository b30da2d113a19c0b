#pragma once

// The signals that would end the process for a write it cannot make, which
// POSIX sends and Windows does not. Defined in unix/signals.cpp and
// win/signals.cpp, of which the build compiles one.

namespace quelvix::platform {

// Makes a write that cannot be done, to a pipe whose reader has gone or to a
// file at its size limit, fail quietly instead of ending the process, so that
// the exit status stays the one main returns.
void ignore_write_signals() noexcept;

}  // namespace quelvix::platform
