// quelvix-probe: quelvix for monitoring systems. One TCP connection attempt,
// made as quelvix makes it, reported as one JSON line: whether it connected,
// how it ended, and the handshake, lookup and run times to the nanosecond.
// With --list, the same for many targets at once (list_mode.cpp).

#include "arguments.h"
#include "list_mode.h"
#include "probe/probe.h"
#include "report.h"
#include "wait.h"

#include <cstdint>
#include <cstdio>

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

    // A line that is not JSON for every argument failure, so that a
    // monitoring item that parses the line fails with it as its error.
    // `quelvix-probe --list SECONDS LIST...` is the other form.
    quelvix::HostAndPort form{};
    switch (quelvix::read_host_and_port(
        argc, argv, {kNoArgumentsLine, kUsageLine, kBadPortLine, "--list"}, form)) {
    case quelvix::ArgumentReading::host_and_port:
        break;
    case quelvix::ArgumentReading::other_form:
        return quelvix::run_list(argc, argv, started);
    case quelvix::ArgumentReading::rejected:
        return 1;
    }
    const quelvix::platform::Arguments& args = form.args;
    // An argument that is there but has no exact narrow form is not digits.
    const std::int32_t wait_seconds = args.count < 4 ? quelvix::kWaitSeconds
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
    const ProbeResult result =
        form.host != nullptr
            ? probe_connect(form.host, form.port, wait_seconds, ProbeWait::writable_or_failed)
            : ProbeResult{ProbeOutcome::not_resolved, 0, 0};

    char line[quelvix::kReportSize];
    quelvix::format_report(result, probe_clock_ns() - started, line);
    std::fputs(line, stdout);
    return 0;
}
