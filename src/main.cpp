// quelvix: times one TCP handshake and prints the milliseconds, or 0.

#include "platform.h"
#include "port.h"
#include "probe/probe.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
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

// Throwing needs memory for the exception. When the process starts with so
// little that the runtime could not even set aside its reserve for that, a
// throw ends in std::terminate rather than in main's handler, which would
// abort with a message on stderr. This ends the run as that handler does: the
// failure line and status 1.
[[noreturn]] void fail_like_the_handler() noexcept
{
    std::fputs(kFailureLine, stdout);
    std::exit(1);
}

}  // namespace

int main(int argc, char* argv[])
{
    quelvix::platform::ignore_write_signals();

    // Every argument failure, and running out of memory while reading the
    // arguments or copying the host, ends here: the failure line and status
    // 1, never a crash or a message on stderr.
    std::string host;
    bool host_exact = false;
    std::uint16_t port = 0;
    const std::terminate_handler previous = std::set_terminate(fail_like_the_handler);
    try {
        const quelvix::platform::Arguments args = quelvix::platform::exact_arguments(argc, argv);
        if (args.count < 3) {
            std::fputs(kUsageLine, stdout);
            return 1;
        }
        // An argument with no exact narrow form is taken for the text it is:
        // a host that names nothing, and a port that is not digits.
        host_exact = args.values[1] != nullptr;
        if (host_exact)
            host = args.values[1];
        port = quelvix::parse_port(args.values[2] != nullptr ? args.values[2] : "");
    } catch (...) {
        std::fputs(kFailureLine, stdout);
        return 1;
    }
    std::set_terminate(previous);

    // The probe throws nothing and reports every failure as 0, which is a
    // result like any other: status 0. A host with no exact form is not
    // looked up at all, rather than looked up as a look-alike of itself.
    write_result_line(host_exact ? probe_connect_ms(host.c_str(), port, kTimeoutSeconds) : 0);
    return 0;
}
