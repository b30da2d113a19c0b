#include "arguments.h"

#include "port.h"
#include "signals.h"

#include <cstdio>
#include <cstring>

namespace quelvix {

ArgumentReading read_host_and_port(int argc, char* argv[], const ArgumentLines& lines,
                                   HostAndPort& form) noexcept
{
    platform::ignore_write_signals();

    // Running out of memory while reading the arguments is an argument
    // failure like any other: a line of the program's own and status 1,
    // never a crash or a message on stderr.
    if (!platform::exact_arguments(argc, argv, form.args)) {
        std::fputs(lines.no_arguments, stdout);
        return ArgumentReading::rejected;
    }
    const platform::Arguments& args = form.args;
    // A host name never starts with a hyphen, so no probe of the single
    // form reads as the other form.
    if (lines.other_form != nullptr && args.count > 1 && args.values[1] != nullptr &&
        std::strcmp(args.values[1], lines.other_form) == 0)
        return ArgumentReading::other_form;
    if (args.count < 3) {
        std::fputs(lines.usage, stdout);
        return ArgumentReading::rejected;
    }
    const PortReading port = parse_port(args.values[2] != nullptr ? args.values[2] : "");
    if (port.error != PortError::none) {
        std::fputs(lines.bad_port, stdout);
        return ArgumentReading::rejected;
    }
    form.host = args.values[1];
    form.port = port.port;
    return ArgumentReading::host_and_port;
}

}  // namespace quelvix
