#include "report.h"

#include "report_members.h"

#include <charconv>

namespace quelvix {
namespace {

// Appends text to a fixed buffer; what does not fit is dropped, which the
// sizes below never let happen.
class Writer {
public:
    explicit Writer(char (&line)[kReportSize]) noexcept : line_(line) {}

    void text(std::string_view part) noexcept
    {
        // Stops one short of the buffer's size, so size_ never passes kReportSize - 1 and finish
        // always has room for the terminator.
        for (const char c : part)
            if (size_ + 1 < kReportSize)
                line_[size_++] = c;
    }

    void number(std::int64_t value) noexcept
    {
        char digits[24];
        // to_chars writes no terminator, so the length comes from the end pointer.
        const auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value);
        static_cast<void>(error);  // 20 characters always fit
        text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }

    // Writes `ns` as seconds with nine decimals: 169123 as 0.000169123.
    void seconds(std::int64_t ns) noexcept
    {
        char digits[kSecondsSize];
        text(std::string_view(digits, format_seconds(ns, digits)));
    }

    std::size_t finish() noexcept
    {
        line_[size_] = '\0';
        return size_;
    }

private:
    char (&line_)[kReportSize];
    std::size_t size_ = 0;
};

}  // namespace

std::size_t format_seconds(std::int64_t ns, char (&text)[kSecondsSize]) noexcept
{
    if (ns < 0)
        ns = 0;
    const auto [end, error] = std::to_chars(text, text + kSecondsSize - 11, ns / 1'000'000'000);
    static_cast<void>(error);  // at most 10 digits for the seconds of an int64
    end[0] = '.';
    std::int64_t rest = ns % 1'000'000'000;
    for (int i = 9; i >= 1; --i, rest /= 10)
        end[i] = static_cast<char>('0' + rest % 10);
    end[10] = '\0';
    return static_cast<std::size_t>(end - text) + 10;
}

std::string_view outcome_name(ProbeOutcome outcome) noexcept
{
    // No default case, so a compiler can warn when a new outcome is missing here; the codes in
    // outcome_code need the same addition.
    switch (outcome) {
    case ProbeOutcome::connected:
        return "connected";
    case ProbeOutcome::refused:
        return "refused";
    case ProbeOutcome::timed_out:
        return "timed_out";
    case ProbeOutcome::unreachable:
        return "unreachable";
    case ProbeOutcome::not_resolved:
        return "not_resolved";
    case ProbeOutcome::failed:
        break;
    }
    return "failed";
}

int outcome_code(ProbeOutcome outcome) noexcept
{
    switch (outcome) {
    case ProbeOutcome::connected:
        return 0;
    case ProbeOutcome::refused:
        return 1;
    case ProbeOutcome::timed_out:
        return 2;
    case ProbeOutcome::unreachable:
        return 3;
    case ProbeOutcome::not_resolved:
        return 4;
    case ProbeOutcome::failed:
        break;
    }
    return 5;
}

std::size_t format_report(const ProbeResult& result, std::int64_t run_ns,
                          char (&line)[kReportSize]) noexcept
{
    Writer out(line);
    out.text("{");
    write_members(out, {result, {}, run_ns}, true);
    out.text("}\n");
    return out.finish();
}

}  // namespace quelvix
