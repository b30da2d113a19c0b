#pragma once

// The outcomes a loopback target can give a probe: one table, read by the
// probe's own test (probe_test.cpp), which calls probe_connect and
// probe_connect_ms with each row's wait, and by quelvix-probe's program
// test (program/probe_program_test.cpp), which passes it as SECONDS and reads
// the line. Bounds are wide enough for a loaded two-core machine and narrow
// enough to tell a real 1000 ms handshake from 0, a 1 s wait from 5 s, and a
// prompt answer from a wait.

#include "probe/probe.h"
#include "support/loopback.h"

#include <cstdint>
#include <ostream>

namespace quelvix::test {

struct OutcomeCase {
    const char* name;
    const char* host;
    const char* outcome_name;  // as quelvix-probe prints it
    // The connect request's time, in ms: 0 and 0 when none is to be made.
    // The program's run takes at least the lower bound too.
    std::int64_t min_attempt_ms, max_attempt_ms;
    std::int64_t max_call_ms;     // the library's whole call; at least the attempt
    std::int64_t max_run_ms;      // the program's run_s, its start-up beside the call
    LoopbackTarget::Kind target;  // listening on the same family as the host
    int wait_seconds;
    int code;  // the outcome's code, as quelvix-probe prints it
    ProbeOutcome outcome;
    bool reaches_target;  // a completed connection at the listener
    bool dials;           // a SYN reaches the target at all
    // The probe's process has no descriptor left for its socket: arranged
    // in the library's test alone, since a program so limited cannot start.
    bool no_descriptor_left = false;
};

inline void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
using Kind = LoopbackTarget::Kind;
inline const OutcomeCase outcome_cases[] = {
    // A loopback handshake is under a millisecond, and still not 0.
    {"connected", "127.0.0.1", "connected", 0, 100, 500, 500, Kind::accepting, 2, 0, ProbeOutcome::connected, true, true},
    {"connected_by_name", "localhost", "connected", 0, 100, 500, 500, Kind::accepting, 2, 0, ProbeOutcome::connected, true, true},
    // A real ~1000 ms handshake: the first SYN dropped, the retransmission taken.
    {"retransmitted", "127.0.0.1", "connected", 900, 2000, 2500, 2500, Kind::accepting_late, 3, 0, ProbeOutcome::connected, true, true},
    // A refusal is prompt on Windows too, with the wait that watches
    // Winsock's exception set, where a failed connect shows.
    {"refused", "127.0.0.1", "refused", 0, 100, 500, 1000, Kind::refusing, 2, 1, ProbeOutcome::refused, false, true},
    // Every SYN dropped: the 1 s wait runs out, and nothing sooner ends it.
    {"timed_out", "127.0.0.1", "timed_out", 995, 1500, 1500, 1600, Kind::dropping, 1, 2, ProbeOutcome::timed_out, false, true},
    // ICMP errors for the SYN, from an nft rule in a namespace of the test's own:
    // a port-unreachable is a refusal, the prohibitions are unreachable.
    {"port_unreachable", "127.0.0.1", "refused", 0, 100, 500, 1000, Kind::port_unreachable, 3, 1, ProbeOutcome::refused, false, true},
    {"host_unreachable", "127.0.0.1", "unreachable", 0, 100, 500, 1000, Kind::host_unreachable, 3, 3, ProbeOutcome::unreachable, false, true},
    {"net_unreachable", "127.0.0.1", "unreachable", 0, 100, 500, 1000, Kind::net_unreachable, 3, 3, ProbeOutcome::unreachable, false, true},
    {"admin_prohibited", "127.0.0.1", "unreachable", 0, 100, 500, 1000, Kind::admin_prohibited, 3, 3, ProbeOutcome::unreachable, false, true},
    {"protocol_unreachable", "127.0.0.1", "failed", 0, 100, 500, 1000, Kind::protocol_unreachable, 3, 5, ProbeOutcome::failed, false, true},
    // No descriptor for the socket: a failure before any connect request.
    {"no_descriptor", "127.0.0.1", "failed", 0, 0, 500, 1000, Kind::accepting, 2, 5, ProbeOutcome::failed, false, false, true},
    // The lookup asks for IPv4 alone, so an IPv6 listener must see nothing.
    {"ipv6_literal", "::1", "not_resolved", 0, 0, 500, 1000, Kind::accepting, 1, 4, ProbeOutcome::not_resolved, false, false},
    // Names the resolver rejects without asking any server.
    {"empty_name", "", "not_resolved", 0, 0, 500, 1000, Kind::accepting, 1, 4, ProbeOutcome::not_resolved, false, false},
    {"bad_name", "bad host!", "not_resolved", 0, 0, 500, 1000, Kind::accepting, 1, 4, ProbeOutcome::not_resolved, false, false},
};
// clang-format on

}  // namespace quelvix::test
