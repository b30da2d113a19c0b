#pragma once

// What a step's cause of failure makes of a probe's outcome, for probe.cpp
// and probe_list.cpp alike.

#include "probe/probe.h"
#include "probe/sockets.h"

namespace quelvix {

// Returns the outcome that `cause` ends a connection attempt in: connected
// when nothing kept it from succeeding.
inline ProbeOutcome outcome_of(platform::Cause cause) noexcept
{
    switch (cause) {
    case platform::Cause::none:
        return ProbeOutcome::connected;
    case platform::Cause::refused:
        return ProbeOutcome::refused;
    case platform::Cause::timed_out:
        return ProbeOutcome::timed_out;
    case platform::Cause::unreachable:
        return ProbeOutcome::unreachable;
    case platform::Cause::other:
        break;
    }
    return ProbeOutcome::failed;
}

}  // namespace quelvix
