// quelvix-probe: quelvix for monitoring systems. One TCP connection attempt,
// made as quelvix makes it, reported as one JSON line: whether it connected,
// how it ended, and the handshake, lookup and run times to the nanosecond.
// With --list, the same for many targets at once (list_mode.cpp).

#include "list_mode.h"
#include "platform.h"
#include "port.h"
#include "probe/probe.h"
#include "report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsageLine[] = "Usage: quelvix-probe <host/ip> <port> [seconds]\n";
constexpr char kBadPortLine[] = "quelvix-probe: PORT is not a number from 1 to 65535\n";
constexpr char kBadSecondsLine[] = "quelvix-probe: SECONDS is not a whole number from 1 to 30\n";
constexpr char kNoArgumentsLine[] = "quelvix-probe: the arguments could not be read\n";

}  // namespace

int main(int argc, char* argv[])
{
    // The run time starts here, so that it holds what the caller waits for
    // beyond the process's own start: the lookup, the handshake and the rest.
    const std::int64_t started = probe_clock_ns();

    namespace platform = quelvix::platform;
    platform::ignore_write_signals();

    // A line that is not JSON for every argument failure, so that a
    // monitoring item that parses the line fails with it as its error.
    platform::Arguments args{};
    if (!platform::exact_arguments(argc, argv, args)) {
        std::fputs(kNoArgumentsLine, stdout);
        return 1;
    }
    // `quelvix-probe --list SECONDS LIST...`: a host name never starts with
    // a hyphen, so no probe of the single form reads this way.
    if (args.count > 1 && args.values[1] != nullptr && std::strcmp(args.values[1], "--list") == 0)
        return quelvix::run_list(argc, argv, started);
    if (args.count < 3) {
        std::fputs(kUsageLine, stdout);
        return 1;
    }
    const char* const host = args.values[1];
    const quelvix::PortReading port =
        quelvix::parse_port(args.values[2] != nullptr ? args.values[2] : "");
    if (port.error != quelvix::PortError::none) {
        std::fputs(kBadPortLine, stdout);
        return 1;
    }
    // An argument that is there but has no exact narrow form is not digits.
    const std::int32_t wait_seconds = args.count < 4 ? quelvix::kDefaultWaitSeconds
                                      : args.values[3] == nullptr
                                          ? 0
                                          : quelvix::parse_wait_seconds(args.values[3]);
    if (wait_seconds == 0) {
        std::fputs(kBadSecondsLine, stdout);
        return 1;
    }

    // A host with no exact form names nothing and is not looked up, as in
    // quelvix. The wait watches for a failure too, so that a refusal is
    // reported when it happens on every platform.
    const ProbeResult result = host != nullptr ? probe_connect(host, port.port, wait_seconds,
                                                               ProbeWait::writable_or_failed)
                                               : ProbeResult{ProbeOutcome::not_resolved, 0, 0};

    char line[quelvix::kReportSize];
    quelvix::format_report(result, probe_clock_ns() - started, line);
    std::fputs(line, stdout);
    return 0;
}
