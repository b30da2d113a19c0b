#pragma once

// The probe's sockets: the library's start-up, a socket and its connect, and
// what kept a step from succeeding, whose calls differ between Berkeley
// sockets and Winsock. The probe's steps, their order and the timed span live
// once, in probe.cpp (one target) and probe_list.cpp (many side by side);
// these are defined in unix/sockets.cpp and win/sockets.cpp, of which the
// build compiles one. Nothing here throws.

#include <cstdint>

namespace quelvix::platform {

// Keeps the sockets library started for as long as it lives. On Winsock this
// is WSAStartup/WSACleanup; Berkeley sockets need nothing.
class Library {
public:
    Library() noexcept;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool ready() const noexcept { return ready_; }

private:
    bool ready_ = false;
};

// What kept a step of the connection from succeeding, mapped from the
// platform's own error codes; none when nothing did.
enum class Cause : std::uint8_t {
    none,
    refused,      // a reset answered the SYN
    unreachable,  // no route, or an ICMP network or host unreachable
    timed_out,    // the wait's limit passed, or the platform gave up waiting itself
    other,
};

// An IPv4 socket address (sockaddr_in), 16 bytes, kept as the resolver gave it.
struct Ipv4Target {
    alignas(8) unsigned char bytes[16];
};

// An IPv4 stream socket, closed when this goes out of scope.
class Socket {
public:
    // Creates the socket; check valid() before use.
    Socket() noexcept;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const noexcept;

    // Switches to non-blocking mode. Failure is not reported: the socket then
    // stays blocking and connect() itself waits, inside the timed span.
    void set_nonblocking() noexcept;

    // Issues the connect request. Returns none when the connection completed
    // at once or is pending, else what made the request itself fail.
    Cause start_connect(const Ipv4Target& target) noexcept;

    // Waits at most `timeout_seconds` for the socket to become writable, and
    // when `or_failed`, also for Winsock to report the connect failed (its
    // exception set; Berkeley sockets report a failure as writable anyway).
    // Returns none when the socket became ready, timed_out when the limit
    // passed, other when the wait itself failed.
    Cause wait(std::int32_t timeout_seconds, bool or_failed) noexcept;

    // Returns the cause in the socket's pending error (SO_ERROR), none for no
    // error. A failed query also returns none.
    Cause pending_error() noexcept;

    // Returns the platform's own handle, for SocketWaiter.
    std::intptr_t handle() const noexcept { return handle_; }

private:
    // Wide enough for a POSIX descriptor and for a Winsock SOCKET.
    std::intptr_t handle_;
};

}  // namespace quelvix::platform
