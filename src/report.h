#pragma once

// quelvix-probe's line for one probe: the JSON it prints, and the names, codes
// and seconds it writes there, which the list mode's line shares.

#include "probe/probe.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelvix {

// The longest line format_report writes, its line end and terminator included.
inline constexpr std::size_t kReportSize = 160;

// Writes into `line` the one JSON line that quelvix-probe prints for
// `result`, after a run of `run_ns` nanoseconds:
//   {"up":1,"outcome":"connected","code":0,"handshake_s":S,"lookup_s":S,"run_s":S}
// and, when no connection was made, the same without "handshake_s" and with
// "up":0. Times are seconds with nine decimals. The line ends in "\n" and a
// terminator. Returns the line's length, terminator excluded.
std::size_t format_report(const ProbeResult& result, std::int64_t run_ns,
                          char (&line)[kReportSize]) noexcept;

// The longest text format_seconds writes, its terminator included.
inline constexpr std::size_t kSecondsSize = 32;

// Writes `ns` (0 when negative) into `text` as seconds with nine decimals,
// 169123 as 0.000169123, and a terminator. Returns the text's length.
std::size_t format_seconds(std::int64_t ns, char (&text)[kSecondsSize]) noexcept;

// Returns the name that quelvix-probe prints for `outcome`, and its code.
std::string_view outcome_name(ProbeOutcome outcome) noexcept;
int outcome_code(ProbeOutcome outcome) noexcept;

}  // namespace quelvix
