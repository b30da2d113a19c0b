#pragma once

#include "probe/probe.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelvix {

// A text in memory of its own, from malloc, that grows as it is written.
// Once memory for it runs out it stays failed and holds nothing usable, so
// that half a line can never be printed.
class GrowingText {
public:
    GrowingText() = default;
    ~GrowingText();
    GrowingText(const GrowingText&) = delete;
    GrowingText& operator=(const GrowingText&) = delete;

    void append(std::string_view part) noexcept;
    void append_number(std::int64_t value) noexcept;
    // `ns` as seconds with nine decimals, as format_seconds writes it.
    void append_seconds(std::int64_t ns) noexcept;
    // `text` as a JSON string, in quotes: '"' and '\' escaped, control
    // characters as \u00XX, each byte that is not part of valid UTF-8 as
    // \ufffd; valid UTF-8 as it is.
    void append_json_string(std::string_view text) noexcept;

    // Returns whether some growth found no memory.
    bool failed() const noexcept { return failed_; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    bool reserve(std::size_t more) noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool failed_ = false;
};

// One probed target of a list, under its canonical name (host:port).
struct ListedTarget {
    std::string_view name;
    ProbeListResult result;
};

// Returns the name quelvix-probe prints for `reason`; empty for none.
std::string_view reason_name(ProbeReason reason) noexcept;

// Writes into `out` the one JSON line quelvix-probe --list prints, with its
// line end ("\n"):
//   {"targets":{NAME:{"target":NAME,"up":1,"outcome":...,"code":...,
//    ["reason":...,]["handshake_s":S,]"lookup_s":S,"run_s":S},...},
//    "invalid":[TEXT,...],"run_s":S}
// each target's fields those of the single line, its run_s from `started_ns`
// (a probe_clock_ns reading) to its outcome; the last run_s is `run_ns`.
void format_list_report(const ListedTarget* targets, std::size_t count,
                        const std::string_view* invalid, std::size_t invalid_count,
                        std::int64_t started_ns, std::int64_t run_ns, GrowingText& out) noexcept;

}  // namespace quelvix
