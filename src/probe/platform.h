#pragma once

// The probe's platform layer: the few sockets and clock operations whose
// calls differ between Berkeley sockets and Winsock. The probe's steps, their
// order and the timed span live once, in probe.cpp (one target) and
// probe_list.cpp (many side by side). Each operation here is defined for each
// platform in unix/ and win/, in platform.cpp or in a file named for its
// concern (threads.cpp, descriptors.cpp, wait_many.cpp), of which the build
// compiles one folder; lookup_first_ipv4 reads the same on both and is
// defined once, in lookup.cpp. Nothing here throws.

#include <cstddef>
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

// What a lookup came to.
enum class Lookup : std::uint8_t {
    found,
    not_found,  // the name has no IPv4 address, or names nothing
    failed,     // the resolver could not answer at all: it ran out of memory
};

// Resolves `host` to IPv4 stream addresses and copies the first one into
// `target` with its port set to `port` in network byte order. The resolver's
// answer is freed before this returns. Returns found, or else not_found or
// failed, leaving `target` untouched.
Lookup lookup_first_ipv4(const char* host, std::uint16_t port, Ipv4Target& target) noexcept;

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

// Returns a reading of a monotonic clock in nanoseconds; later readings are
// never smaller than earlier ones, and wall-clock changes do not move it.
std::int64_t monotonic_ns() noexcept;

// --- What probing many targets at once needs (probe_list.cpp) ---------------

// Threads (threads.cpp): a job that a thread of its own runs. The thread
// calls run(this) and ends; the job must stay valid until run returns.
struct ThreadJob {
    void (*run)(ThreadJob* job) noexcept;
};

// Starts `job` on a thread of its own, detached (nobody waits for it to
// end), with a stack of `stack_bytes` (Windows reserves more, which costs it
// only address space). Returns whether the thread started;
// when it did not, run is never called.
bool start_thread(ThreadJob& job, std::size_t stack_bytes) noexcept;

// Descriptors (descriptors.cpp). Raises the process's limit on open
// descriptors as far as it may be raised (the soft limit to the hard one),
// and returns how many more the process may open: the limit less those open
// now, or, where sockets are not counted against such a limit, a number no
// list of targets reaches.
std::size_t raise_descriptor_room() noexcept;

// Returns whether the latest Socket that could not be created failed for want
// of a descriptor (or the buffers one needs); call right after it failed.
bool socket_lacked_descriptor() noexcept;

// Waiting on many sockets at once (wait_many.cpp), each for what
// Socket::wait watches, with no limit on their number or their handles'
// values but `capacity`.
class SocketWaiter {
public:
    // Makes room to wait on up to `capacity` sockets; check ready().
    explicit SocketWaiter(std::size_t capacity) noexcept;
    ~SocketWaiter();
    SocketWaiter(const SocketWaiter&) = delete;
    SocketWaiter& operator=(const SocketWaiter&) = delete;

    // Returns whether the room was had.
    bool ready() const noexcept { return block_ != nullptr; }

    // Waits at most `timeout_ms` for any of the `count` sockets (at most
    // `capacity`) to become writable, and when `or_failed`, for Winsock to
    // report its connect failed; with no sockets at all it just sleeps that
    // long. Sets became_ready[i] to whether sockets[i] did. Returns how many
    // did, 0 when the time passed first, -1 when the wait itself failed.
    int wait(const Socket* const* sockets, std::size_t count, std::int32_t timeout_ms,
             bool or_failed, bool* became_ready) noexcept;

private:
    void* block_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace quelvix::platform
