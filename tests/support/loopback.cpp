#include "loopback.h"

#include "rejecting.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelvix::test {

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int Fd::release()
{
    // Leaves -1 behind, so the destructor of the emptied Fd closes nothing and the caller has to
    // close the result.
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

namespace {

// Every test socket is close-on-exec, so that the programs the tests start
// inherit none of them.
Fd tcp_socket(int family) { return Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

sockaddr_in loopback_v4(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t bound_port(int fd)
{
    // sockaddr_storage has room for either family; ss_family then tells which layout to read the
    // port from.
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

Listener::Listener(int backlog, std::uint16_t port, Family family)
{
    Fd fd = tcp_socket(family == Family::v4 ? AF_INET : AF_INET6);
    if (!fd) {
        error_ = std::strerror(errno);
        return;
    }
    int rc;
    if (family == Family::v4) {
        const sockaddr_in address = loopback_v4(port);
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    if (rc != 0 || ::listen(fd.get(), backlog) != 0) {
        // Read errno before returning, since the local Fd closes the socket on the way out.
        error_ = std::strerror(errno);
        return;
    }
    // With port 0 the kernel picks the port at bind, so the real number has to be asked for.
    port_ = bound_port(fd.get());
    // Set last: ok() looks at fd_ alone, so a failure further up leaves the listener empty.
    fd_ = std::move(fd);
}

Fd Listener::accept_one(milliseconds wait)
{
    pollfd entry{fd_.get(), POLLIN, 0};
    // A timeout gives 0 and a failure -1; both yield an empty Fd. With a zero wait this only looks
    // at the queue and never blocks.
    if (::poll(&entry, 1, static_cast<int>(wait.count())) != 1)
        return Fd();
    return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

int Listener::drain()
{
    int count = 0;
    // The accepted connection is a temporary, closed before the next round.
    while (accept_one())
        ++count;
    return count;
}

RefusingPort::RefusingPort()
{
    Fd fd = tcp_socket(AF_INET);
    const sockaddr_in address = loopback_v4(0);
    // On failure port_ stays 0, which LoopbackTarget::ok() reports as not usable.
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return;
    port_ = bound_port(fd.get());
    fd_ = std::move(fd);
}

Fd connect_loopback(std::uint16_t port)
{
    Fd fd = tcp_socket(AF_INET);
    const sockaddr_in address = loopback_v4(port);
    if (!fd ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return Fd();
    return fd;
}

bool syn_sent_to(std::uint16_t port)
{
    // Lines read "sl local_address rem_address st ...", addresses as
    // HEXADDR:HEXPORT; state 02 is SYN_SENT.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Skips the header line.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon == std::string::npos || state != "02")
            continue;
        // The port is in hexadecimal: a remote field ending in ":1F90" gives 8080. The address
        // before the colon is not compared.
        if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

SynDropper::SynDropper(bool accept_late) : listener_(0)
{
    if (!listener_.ok())
        return;
    // A backlog of 0 still queues one connection; this one takes the slot.
    filler_ = connect_loopback(listener_.port());
    if (!accept_late)
        return;
    freer_.emplace([this] {
        // Bounds the thread's life even if no client ever dials and nobody calls join().
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!stop_ && Clock::now() < deadline) {
            if (syn_sent_to(listener_.port())) {
                // The client's first SYN has been dropped by now; free the
                // slot well before its retransmission at one second.
                std::this_thread::sleep_for(milliseconds(300));
                // The queue is first in, first out, so this takes the filler's connection and
                // leaves the slot to the client's retransmission.
                Fd queued = listener_.accept_one(milliseconds(1000));
                freed_ = static_cast<bool>(queued);
                return;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    });
}

SynDropper::~SynDropper()
{
    // The thread uses listener_ and the flags, so it must have ended before the members are
    // destroyed.
    stop_ = true;
    if (freer_ && freer_->joinable())
        freer_->join();
}

bool SynDropper::join()
{
    // Called once the client is done: a SYN not seen by now never will be.
    stop_ = true;
    // A thread that has already seen the SYN does not look at stop_ again; it finishes its sleep
    // and accept first, so this can take over a second. Only after that is freed_ final.
    if (freer_ && freer_->joinable())
        freer_->join();
    return !freer_ || freed_;
}

int SynDropper::arrivals()
{
    const int queued = listener_.drain();
    // The filler sits in the queue unless the thread has accepted it. With no client through,
    // drain() finds 1 and the result is 0; after a late accept the filler is gone and the client
    // alone gives 1.
    return freed_ ? queued : queued - 1;
}

LoopbackTarget::LoopbackTarget(Kind kind, Family family)
{
    switch (kind) {
    case Kind::accepting:
        listener_.emplace(16, 0, family);
        break;
    case Kind::refusing:
        refusing_.emplace();
        break;
    case Kind::dropping:
    case Kind::accepting_late:
        dropper_.emplace(kind == Kind::accepting_late);
        break;
    case Kind::port_unreachable:
        rejecting_port_ = std::make_shared<RejectingPort>(Rejection::port_unreachable);
        break;
    case Kind::host_unreachable:
        rejecting_port_ = std::make_shared<RejectingPort>(Rejection::host_unreachable);
        break;
    case Kind::net_unreachable:
        rejecting_port_ = std::make_shared<RejectingPort>(Rejection::net_unreachable);
        break;
    case Kind::admin_prohibited:
        rejecting_port_ = std::make_shared<RejectingPort>(Rejection::admin_prohibited);
        break;
    case Kind::protocol_unreachable:
        rejecting_port_ = std::make_shared<RejectingPort>(Rejection::protocol_unreachable);
        break;
    }
}

const char* LoopbackTarget::error() const
{
    if (rejecting_port_)
        return rejecting_port_->error().c_str();
    if (listener_)
        return listener_->error();
    if (dropper_)
        return dropper_->listener().error();
    return "";
}

std::uint16_t LoopbackTarget::port() const
{
    if (rejecting_port_)
        return rejecting_port_->ok() ? rejecting_port_->port() : 0;
    if (listener_)
        return listener_->ok() ? listener_->port() : 0;
    if (refusing_)
        return refusing_->port();
    // The one member left: the constructor sets dropper_ when none of the others is set.
    return dropper_->port();
}

bool LoopbackTarget::join()
{
    if (rejecting_port_)
        return rejecting_port_->answered() > 0;
    return dropper_ ? dropper_->join() : true;
}

int LoopbackTarget::arrivals()
{
    if (rejecting_port_)
        return rejecting_port_->arrivals();
    if (listener_)
        return listener_->drain();
    if (dropper_)
        return dropper_->arrivals();
    // A refusing port never listens, so no connection can complete on it.
    return 0;
}

int open_fd_count()
{
    // Files under /proc are left out: the listing's own descriptor, and the
    // one a SynDropper's thread holds for a moment while it reads
    // /proc/net/tcp, would otherwise make two counts race. So is a
    // descriptor that is gone by the time its link is read: that is the
    // thread's, closed between the listing and the read.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        // rfind with position 0 matches only at the start, making this a prefix test. Sockets and
        // pipes, whose links read like "socket:[123]", are counted.
        if (!error && target.string().rfind("/proc/", 0) != 0)
            ++count;
    }
    return count;
}

}  // namespace quelvix::test
