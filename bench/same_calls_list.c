/* The floor for quelvix-probe's list mode: a C program, linked only against
 * the C library, that makes the same connects side by side with the least
 * code. Each entry of the lists (split at white space and commas) is
 * HOST:PORT with a numeric IPv4 address, so one getaddrinfo each needs no
 * threads; then a non-blocking socket and a connect each, one poll over all
 * until every one has ended or SECONDS have passed, and SO_ERROR for each.
 * Prints the number connected and nothing else.
 * Usage: same_calls_list SECONDS LIST... */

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

static long long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Returns a connecting socket for HOST:PORT, or -1 when it has none. */
static int start_connect(char* entry)
{
    char* colon = strrchr(entry, ':');
    if (colon == NULL)
        return -1;
    *colon = '\0';
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo* answer = NULL;
    if (getaddrinfo(entry, colon + 1, &hints, &answer) != 0 || answer == NULL)
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        connect(fd, answer->ai_addr, answer->ai_addrlen);
    }
    freeaddrinfo(answer);
    return fd;
}

int main(int argc, char* argv[])
{
    signal(SIGPIPE, SIG_IGN);
    if (argc < 3) {
        fputs("Usage: same_calls_list <seconds> <host:port,...>...\n", stdout);
        return 1;
    }
    const long long wait_ms = strtol(argv[1], NULL, 10) * 1000;

    size_t count = 0;
    for (int i = 2; i < argc; ++i)
        for (const char* c = argv[i]; *c != '\0'; ++c)
            count += *c == ':';
    struct pollfd* entries = calloc(count + 1, sizeof(*entries));
    if (entries == NULL)
        return 1;
    size_t n = 0;
    for (int i = 2; i < argc; ++i)
        for (char* entry = strtok(argv[i], " \t\n\r\f\v,"); entry != NULL && n < count;
             entry = strtok(NULL, " \t\n\r\f\v,")) {
            entries[n].fd = start_connect(entry);
            entries[n].events = POLLOUT;
            ++n;
        }

    /* One poll over all, until SECONDS after the last connect: an entry that
     * has ended is taken out (a negative fd is ignored) and its socket read
     * for its error. */
    const long long deadline = now_ms() + wait_ms;
    size_t connected = 0, open = 0;
    for (size_t i = 0; i < n; ++i)
        open += entries[i].fd >= 0;
    long long left;
    while (open > 0 && (left = deadline - now_ms()) > 0) {
        if (poll(entries, n, (int)left) <= 0)
            continue;
        for (size_t i = 0; i < n; ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0)
                continue;
            int error = 0;
            socklen_t length = sizeof(error);
            if (getsockopt(entries[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                ++connected;
            close(entries[i].fd);
            entries[i].fd = -1;
            --open;
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (entries[i].fd >= 0)
            close(entries[i].fd);
    free(entries);
    printf("%zu\n", connected);
    return 0;
}
