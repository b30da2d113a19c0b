#pragma once

// Loopback listeners that show where a connection went, and the tricks that
// give a loopback handshake a real duration or none at all.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace quelvix::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Owns a descriptor; closes it on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    int get() const { return fd_; }
    int release();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class Family { v4, v6 };

// A TCP listener on 127.0.0.1 (or ::1). Port 0 asks for a free one.
class Listener {
public:
    // Check ok(): a port that cannot be bound (taken, or privileged) leaves
    // the listener empty, and error() says why.
    explicit Listener(int backlog = 16, std::uint16_t port = 0, Family family = Family::v4);
    bool ok() const { return static_cast<bool>(fd_); }
    const char* error() const { return error_; }
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }

    // Returns the next completed connection waiting in the accept queue,
    // waiting at most `wait`; an empty Fd when there is none.
    Fd accept_one(milliseconds wait = milliseconds(0));

    // Returns how many completed connections wait in the accept queue now,
    // accepting (and closing) each of them.
    int drain();

private:
    Fd fd_;
    std::uint16_t port_ = 0;
    const char* error_ = "";
};

// A port on 127.0.0.1 that answers a SYN with a reset: bound, never listening,
// and held so no one else takes it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    std::uint16_t port() const { return port_; }

private:
    Fd fd_;
    std::uint16_t port_ = 0;
};

// Connects to 127.0.0.1:port and returns the connected socket, empty on
// failure.
Fd connect_loopback(std::uint16_t port);

// Returns whether some socket on this host is in SYN_SENT towards `port` on
// loopback (read from /proc/net/tcp).
bool syn_sent_to(std::uint16_t port);

// A listener with a backlog of 0 whose single queue slot is taken: every SYN
// to it is dropped. With `accept_late`, a thread waits until a client's SYN
// has been dropped, frees the slot 300 ms later, and the client's SYN
// retransmission (1 s after its first) then connects: a real handshake of
// about 1000 ms on loopback.
class SynDropper {
public:
    explicit SynDropper(bool accept_late);
    ~SynDropper();
    std::uint16_t port() const { return listener_.port(); }
    const Listener& listener() const { return listener_; }

    // Call once the client has finished. Returns false only when a late
    // accept was arranged and no client's SYN was ever seen.
    bool join();

    // Returns how many connections other than the filler have completed,
    // accepting them.
    int arrivals();

private:
    Listener listener_;
    Fd filler_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> freed_{false};
    std::optional<std::thread> freer_;
};

class RejectingPort;

// One of the targets above, picked by a table row: where a connection goes,
// and what the client sees.
class LoopbackTarget {
public:
    enum class Kind {
        accepting,       // a listener that completes the handshake at once
        refusing,        // a bound port with no listener: answered with a reset
        dropping,        // a full accept queue: every SYN is dropped
        accepting_late,  // the first SYN dropped, the retransmission taken
        // A RejectingPort (rejecting.h: root and nft, and a network namespace
        // the process enters for as long as the target lives): the SYN
        // answered with an ICMP port-unreachable, host-unreachable,
        // net-unreachable, admin-prohibited or protocol-unreachable.
        port_unreachable,
        host_unreachable,
        net_unreachable,
        admin_prohibited,
        protocol_unreachable,
    };

    explicit LoopbackTarget(Kind kind, Family family = Family::v4);
    // Check ok() before use; error() says why a listener could not be made.
    bool ok() const { return port() != 0; }
    const char* error() const;
    std::uint16_t port() const;

    // Call once the client has finished. Returns false only when a late
    // accept was arranged or a rule was to answer, and no client's SYN was
    // ever seen.
    bool join();
    // Returns how many connections reached the target, accepting them.
    int arrivals();

private:
    std::shared_ptr<RejectingPort> rejecting_port_;
    std::optional<Listener> listener_;
    std::optional<RefusingPort> refusing_;
    std::optional<SynDropper> dropper_;
};

// Returns the number of descriptors this process holds, not counting files
// under /proc.
int open_fd_count();

}  // namespace quelvix::test
