// Many loopback targets in one process, for the list mode's benchmarks:
// COUNT ports on 127.0.0.1, each of one KIND:
//   accepting  a listener that accepts and closes every connection at once
//   dropping   a listener with a backlog of 0 whose one queue slot this
//              process fills itself, so that every SYN to it is dropped
//   refusing   a port bound and never listening, answered with a reset
// Prints the targets as one line, "127.0.0.1:PORT,127.0.0.1:PORT,...", then
// "ready", and holds them until it is stopped.
// Usage: list_targets KIND COUNT

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Returns a socket bound to a free port on 127.0.0.1 and that port, or -1.
int bound_socket(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

// Returns whether a connection to PORT completed and now fills its queue;
// its socket is held, never closed, for as long as this process lives.
bool fill(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    return fd >= 0 &&
           ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fputs("usage: list_targets accepting|dropping|refusing COUNT\n", stderr);
        return 2;
    }
    const std::string kind = argv[1];
    const int count = std::atoi(argv[2]);
    if ((kind != "accepting" && kind != "dropping" && kind != "refusing") || count < 1) {
        std::fputs("usage: list_targets accepting|dropping|refusing COUNT\n", stderr);
        return 2;
    }
    // Two descriptors a dropping target: its listener and the filler.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    std::string line;
    for (int i = 0; i < count; ++i) {
        std::uint16_t port = 0;
        const int fd = bound_socket(port);
        const bool ok =
            fd >= 0 && (kind == "refusing" || (kind == "accepting" && ::listen(fd, 4096) == 0) ||
                        (kind == "dropping" && ::listen(fd, 0) == 0 && fill(port)));
        if (!ok) {
            std::perror("list_targets");
            return 1;
        }
        if (kind == "accepting") {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
        }
        line += (i ? ",127.0.0.1:" : "127.0.0.1:") + std::to_string(port);
    }
    std::printf("%s\nready\n", line.c_str());
    std::fflush(stdout);

    if (kind != "accepting")
        for (;;)
            ::pause();
    std::vector<epoll_event> ready(64);
    for (;;) {
        const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), -1);
        for (int i = 0; i < n; ++i) {
            const int c = ::accept4(ready[i].data.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                ::close(c);
        }
    }
}
