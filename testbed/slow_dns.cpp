// A tiny DNS server for the network tests. It answers every query DELAY_MS
// after it arrived, with the A records given (in that order) for an A query
// and with no records for any other type; queries that arrive together are
// answered together, each on a thread of its own, as a real server answers
// many clients at once. Prints "ready" once bound.
// Usage: slow_dns LISTEN_ADDRESS DELAY_MS A_ADDRESS...

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

void put16(std::vector<unsigned char>& out, unsigned v)
{
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v & 0xff));
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fputs("usage: slow_dns LISTEN_ADDRESS DELAY_MS A_ADDRESS...\n", stderr);
        return 2;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    if (::inet_pton(AF_INET, argv[1], &address.sin_addr) != 1)
        return 2;
    const auto delay = std::chrono::milliseconds(std::atoi(argv[2]));
    std::vector<in_addr> answers;
    for (int i = 3; i < argc; ++i) {
        in_addr a{};
        if (::inet_pton(AF_INET, argv[i], &a) != 1)
            return 2;
        answers.push_back(a);
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::perror("slow_dns");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    for (;;) {
        unsigned char query[512];
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        const ssize_t n =
            ::recvfrom(fd, query, sizeof(query), 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (n < 12)
            continue;
        // The question: a name of labels, then type and class.
        std::size_t end = 12;
        while (end < static_cast<std::size_t>(n) && query[end] != 0)
            end += query[end] + 1;
        end += 1 + 4;
        if (end > static_cast<std::size_t>(n))
            continue;
        const unsigned type = (query[end - 4] << 8) | query[end - 3];
        const bool a_query = type == 1;

        std::vector<unsigned char> reply(query, query + end);
        reply[2] = 0x81;  // a response, recursion desired as asked
        reply[3] = 0x80;  // recursion available, no error
        reply[6] = 0;
        reply[7] = static_cast<unsigned char>(a_query ? answers.size() : 0);
        reply[8] = reply[9] = reply[10] = reply[11] = 0;
        if (a_query) {
            for (const in_addr& a : answers) {
                put16(reply, 0xc00c);  // the name, as in the question
                put16(reply, 1);       // A
                put16(reply, 1);       // IN
                put16(reply, 0);
                put16(reply, 60);  // TTL
                put16(reply, 4);
                const auto* bytes = reinterpret_cast<const unsigned char*>(&a.s_addr);
                reply.insert(reply.end(), bytes, bytes + 4);
            }
        }
        std::thread([fd, delay, peer, length, reply = std::move(reply)] {
            std::this_thread::sleep_for(delay);
            ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                     length);
        }).detach();
    }
}
