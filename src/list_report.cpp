#include "list_report.h"

#include "report.h"
#include "report_members.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quelvix {

GrowingText::~GrowingText() { std::free(data_); }

bool GrowingText::reserve(std::size_t more) noexcept
{
    if (failed_)
        return false;
    if (capacity_ - size_ >= more)
        return true;
    std::size_t capacity = capacity_ > 0 ? capacity_ : 1024;
    while (capacity - size_ < more) {
        if (capacity > SIZE_MAX / 2) {
            failed_ = true;
            return false;
        }
        capacity *= 2;
    }
    // The first block from malloc itself, as every other allocation of the
    // program's, so that a test's failing malloc reaches it too.
    char* const grown = static_cast<char*>(data_ == nullptr ? std::malloc(capacity)
                                                            : std::realloc(data_, capacity));
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    data_ = grown;
    capacity_ = capacity;
    return true;
}

void GrowingText::append(std::string_view part) noexcept
{
    if (part.empty() || !reserve(part.size()))
        return;
    std::memcpy(data_ + size_, part.data(), part.size());
    size_ += part.size();
}

void GrowingText::append_number(std::int64_t value) noexcept
{
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value);
    static_cast<void>(error);  // 20 characters always fit
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void GrowingText::append_seconds(std::int64_t ns) noexcept
{
    char digits[kSecondsSize];
    append(std::string_view(digits, format_seconds(ns, digits)));
}

namespace {

// write_members' writer over the list's growing text.
struct MemberWriter {
    GrowingText& out;
    void text(std::string_view part) noexcept { out.append(part); }
    void number(std::int64_t value) noexcept { out.append_number(value); }
    void seconds(std::int64_t ns) noexcept { out.append_seconds(ns); }
};

// Returns the length of the valid UTF-8 sequence that starts `text` (at most
// `left` bytes), or 0 when none does: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::size_t utf8_length(const unsigned char* text, std::size_t left)
{
    const unsigned char lead = text[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (left < length || text[1] < low || text[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (text[i] < 0x80 || text[i] > 0xbf)
            return 0;
    return length;
}

}  // namespace

void GrowingText::append_json_string(std::string_view text) noexcept
{
    static constexpr char kHex[] = "0123456789abcdef";
    append("\"");
    const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t plain_from = 0;
    std::size_t at = 0;
    // Runs of bytes that need no escape are copied whole.
    const auto flush = [&](std::size_t to) {
        append(std::string_view(text.data() + plain_from, to - plain_from));
    };
    while (at < text.size()) {
        const unsigned char c = bytes[at];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++at;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_length(bytes + at, text.size() - at);
            if (length > 0) {
                at += length;
                continue;
            }
        }
        flush(at);
        if (c == '"') {
            append("\\\"");
        } else if (c == '\\') {
            append("\\\\");
        } else if (c < 0x20) {
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
            append(std::string_view(escape, sizeof(escape)));
        } else {
            append("\\ufffd");
        }
        ++at;
        plain_from = at;
    }
    flush(at);
    append("\"");
}

std::string_view reason_name(ProbeReason reason) noexcept
{
    switch (reason) {
    case ProbeReason::none:
        break;
    case ProbeReason::lookup_timed_out:
        return "lookup_timed_out";
    case ProbeReason::no_descriptor:
        return "no_descriptor";
    case ProbeReason::no_thread:
        return "no_thread";
    case ProbeReason::no_memory:
        return "no_memory";
    }
    return {};
}

void format_list_report(const ListedTarget* targets, std::size_t count,
                        const std::string_view* invalid, std::size_t invalid_count,
                        std::int64_t started_ns, std::int64_t run_ns, GrowingText& out) noexcept
{
    out.append("{\"targets\":{");
    for (std::size_t i = 0; i < count; ++i) {
        const ListedTarget& target = targets[i];
        const ProbeResult& result = target.result.result;
        if (i > 0)
            out.append(",");
        out.append_json_string(target.name);
        out.append(":{\"target\":");
        out.append_json_string(target.name);
        MemberWriter members{out};
        write_members(
            members,
            {result, reason_name(target.result.reason), target.result.finished_ns - started_ns},
            false);
        out.append("}");
    }
    out.append("},\"invalid\":[");
    for (std::size_t i = 0; i < invalid_count; ++i) {
        if (i > 0)
            out.append(",");
        out.append_json_string(invalid[i]);
    }
    out.append("],\"run_s\":");
    out.append_seconds(run_ns);
    out.append("}\n");
}

}  // namespace quelvix
