#pragma once

// The members of quelvix-probe's report of one probe, in the order it writes
// them: the single form's whole line, and each target of a list's, after its
// "target". Both writers write them through write_members, and the tests read
// the keys and their order from kMembers, so that a new member is added here.

#include "probe/probe.h"
#include "report.h"

#include <cstdint>
#include <string_view>

namespace quelvix {

enum class Member : std::uint8_t { up, outcome, code, reason, handshake, lookup, run };

struct MemberKey {
    Member member;
    std::string_view key;
};

// Every member, in the order written. "reason" is written only when there is
// one (a list's target alone has any), "handshake_s" only for a connection.
inline constexpr MemberKey kMembers[] = {
    {Member::up, "up"},         {Member::outcome, "outcome"},       {Member::code, "code"},
    {Member::reason, "reason"}, {Member::handshake, "handshake_s"}, {Member::lookup, "lookup_s"},
    {Member::run, "run_s"},
};

// What one probe's members are written from.
struct MemberValues {
    const ProbeResult& result;
    std::string_view reason;  // empty: none
    std::int64_t run_ns;
};

// Writes the members of `values` into `out` as "KEY":VALUE, each after a
// comma but the first when `first`. Out has text(std::string_view) for raw
// text, number(std::int64_t) and seconds(std::int64_t ns).
template <class Out> void write_members(Out& out, const MemberValues& values, bool first) noexcept
{
    const ProbeResult& result = values.result;
    const bool up = result.outcome == ProbeOutcome::connected;
    for (const MemberKey& member : kMembers) {
        if ((member.member == Member::reason && values.reason.empty()) ||
            (member.member == Member::handshake && !up))
            continue;
        out.text(first ? "\"" : ",\"");
        first = false;
        out.text(member.key);
        out.text("\":");
        switch (member.member) {
        case Member::up:
            out.number(up ? 1 : 0);
            break;
        case Member::outcome:
            out.text("\"");
            out.text(outcome_name(result.outcome));
            out.text("\"");
            break;
        case Member::code:
            out.number(outcome_code(result.outcome));
            break;
        case Member::reason:
            out.text("\"");
            out.text(values.reason);
            out.text("\"");
            break;
        case Member::handshake:
            out.seconds(result.attempt_ns);
            break;
        case Member::lookup:
            out.seconds(result.lookup_ns);
            break;
        case Member::run:
            out.seconds(values.run_ns);
            break;
        }
    }
}

}  // namespace quelvix
