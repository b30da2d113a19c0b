#pragma once

namespace quelvix {

// Makes a write to a pipe whose reader has gone fail quietly instead of ending
// the process, so that the exit status stays the one main returns.
void ignore_broken_pipe() noexcept;

}  // namespace quelvix
