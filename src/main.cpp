// quelvix: times one TCP handshake and prints the milliseconds, or 0.

#include "os.h"
#include "port.h"
#include "probe/probe.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr std::int32_t kTimeoutSeconds = 5;
constexpr char kUsageLine[] = "Usage: quelvix <host/ip> <port>\n";
constexpr char kFailureLine[] = "0\n";

// Writes `ms` as a bare decimal number and a line end. stdout is a text
// stream, so on Windows the "\n" reaches the pipe as CR LF. A failed write is
// not reported: there is nowhere left to report it.
void write_result_line(std::int32_t ms)
{
    char line[16];
    const auto [end, error] = std::to_chars(line, line + sizeof(line) - 2, ms);
    static_cast<void>(error);  // 11 characters always fit
    end[0] = '\n';
    end[1] = '\0';
    std::fputs(line, stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    quelvix::ignore_broken_pipe();

    if (argc < 3) {
        std::fputs(kUsageLine, stdout);
        return 1;
    }

    // Every argument failure, and running out of memory while copying the
    // host, ends here: the failure line and status 1, never a crash or a
    // message on stderr.
    std::string host;
    std::uint16_t port = 0;
    try {
        host = argv[1];
        port = quelvix::parse_port(argv[2]);
    } catch (...) {
        std::fputs(kFailureLine, stdout);
        return 1;
    }

    // The probe throws nothing and reports every failure as 0, which is a
    // result like any other: status 0.
    write_result_line(probe_connect_ms(host.c_str(), port, kTimeoutSeconds));
    return 0;
}
