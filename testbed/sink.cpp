// A TCP listener for the network tests: accepts and closes every connection
// on ADDRESS:PORT and appends "PEER_ADDRESS:PEER_PORT" for each to LOG.
// Prints "ready" once listening. Usage: net_sink ADDRESS PORT LOG

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fputs("usage: net_sink ADDRESS PORT LOG\n", stderr);
        return 2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) {
        std::fputs("net_sink: bad address\n", stderr);
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 1024) != 0) {
        std::perror("net_sink");
        return 1;
    }
    std::FILE* log = std::fopen(argv[3], "a");
    if (log == nullptr) {
        std::perror("net_sink");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        const int c = ::accept(fd, reinterpret_cast<sockaddr*>(&peer), &length);
        if (c < 0)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
        std::fprintf(log, "%s:%u\n", text, ntohs(peer.sin_port));
        std::fflush(log);
        ::close(c);
    }
}
