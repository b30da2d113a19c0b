// quelvix: times one TCP handshake and prints the milliseconds, or 0.

#include "platform.h"
#include "port.h"
#include "probe/probe.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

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
    namespace platform = quelvix::platform;
    platform::ignore_write_signals();

    // Every argument failure, running out of memory while reading the
    // arguments included, ends in the failure line and status 1, never in a
    // crash or a message on stderr.
    platform::Arguments args{};
    if (!platform::exact_arguments(argc, argv, args)) {
        std::fputs(kFailureLine, stdout);
        return 1;
    }
    if (args.count < 3) {
        std::fputs(kUsageLine, stdout);
        return 1;
    }
    // An argument with no exact narrow form is taken for the text it is: a
    // host that names nothing, and a port that is not digits.
    const char* const host = args.values[1];
    const quelvix::PortReading port =
        quelvix::parse_port(args.values[2] != nullptr ? args.values[2] : "");
    if (port.error != quelvix::PortError::none) {
        std::fputs(kFailureLine, stdout);
        return 1;
    }

    // The probe reports every failure as 0, which is a result like any other:
    // status 0. A host with no exact form is not looked up at all, rather
    // than looked up as a look-alike of itself.
    write_result_line(host != nullptr ? probe_connect_ms(host, port.port, kTimeoutSeconds) : 0);
    return 0;
}
