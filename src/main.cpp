// quelvix: times one TCP handshake and prints the milliseconds, or 0.

#include "arguments.h"
#include "probe/probe.h"
#include "wait.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace {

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
    // Every argument failure ends in the failure line and status 1, never in
    // a crash or a message on stderr.
    quelvix::HostAndPort form{};
    if (quelvix::read_host_and_port(argc, argv, {kFailureLine, kUsageLine, kFailureLine, nullptr},
                                    form) != quelvix::ArgumentReading::host_and_port)
        return 1;

    // The probe reports every failure as 0, which is a result like any other:
    // status 0. A host with no exact form is not looked up at all, rather
    // than looked up as a look-alike of itself.
    write_result_line(
        form.host != nullptr ? probe_connect_ms(form.host, form.port, quelvix::kWaitSeconds) : 0);
    return 0;
}
