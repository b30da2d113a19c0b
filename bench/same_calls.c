/* The floor for quelvix's process cost: a C program, linked only against the
 * C library, that makes the same calls for one probe (ignore SIGPIPE, read
 * the port, resolve, a non-blocking socket, connect, poll, read the socket's
 * error, two clock readings, one line out) with none of the C++ runtime.
 * Usage: same_calls HOST PORT */

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

int main(int argc, char* argv[])
{
    signal(SIGPIPE, SIG_IGN);
    if (argc < 3) {
        fputs("Usage: same_calls <host/ip> <port>\n", stdout);
        return 1;
    }
    const long port = strtol(argv[2], NULL, 10);
    if (port < 1 || port > 65535) {
        fputs("0\n", stdout);
        return 1;
    }

    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* answer = NULL;
    long long ms = 0;
    if (getaddrinfo(argv[1], NULL, &hints, &answer) == 0 && answer != NULL) {
        struct sockaddr_in address;
        memcpy(&address, answer->ai_addr, sizeof(address));
        address.sin_port = htons((unsigned short)port);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            const long long start = now_ns();
            connect(fd, (struct sockaddr*)&address, sizeof(address));
            struct pollfd entry = {fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof(error);
            if (poll(&entry, 1, 5000) > 0 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                ms = (now_ns() - start) / 1000000;
            close(fd);
        }
    }
    if (answer != NULL)
        freeaddrinfo(answer);
    printf("%lld\n", ms);
    return 0;
}
