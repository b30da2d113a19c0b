#pragma once

// A loopback port whose SYNs an nftables rule answers with an ICMP error, in
// a network namespace of the test's own: an unreachable target (or one that
// fails some other way) without a packet leaving the machine. Needs root and
// nft (Debian: nftables); tests that use it are registered with both needs.

#include "loopback.h"

#include <cstdint>
#include <string>

namespace quelvix::test {

// The ICMP error the rule answers with, and what a connect then reports on
// Linux.
enum class Rejection {
    port_unreachable,      // ECONNREFUSED, as a reset gives
    host_unreachable,      // EHOSTUNREACH
    net_unreachable,       // ENETUNREACH
    admin_prohibited,      // EHOSTUNREACH, as host-unreachable
    protocol_unreachable,  // ENOPROTOOPT: neither a refusal nor unreachable
};

class RejectingPort {
public:
    // Moves the calling thread, and what it starts from then on, into a new
    // network namespace with its loopback up; listens on 127.0.0.1 there and
    // adds the rule for the listener's port. Check ok(): error() says what
    // failed. Call it before starting any thread of the test's own.
    explicit RejectingPort(Rejection rejection);
    // Moves the thread back to the namespace it came from; the private one
    // goes with its listener.
    ~RejectingPort();
    RejectingPort(const RejectingPort&) = delete;
    RejectingPort& operator=(const RejectingPort&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return listener_ ? listener_->port() : 0; }

    // Returns how many packets the rule has answered, read from its counter;
    // -1 when it cannot be read.
    int answered() const;
    // Returns how many connections reached the listener behind the rule,
    // accepting them: any is a rule that did not hold.
    int arrivals() { return listener_ ? listener_->drain() : 0; }

private:
    Fd home_;  // the namespace the thread came from
    std::optional<Listener> listener_;
    std::string error_;
};

}  // namespace quelvix::test
