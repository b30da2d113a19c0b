#pragma once

// What each program prints, for the tables that run against both: a case
// says what it expects in the programs' own terms (the usage line, a bad
// port's line, a probe that connected...), and expect_prints checks it in
// the words of the program the runner starts. quelvix-probe's JSON line is
// read here too, key by key, in the order src/report_members.h gives.

#include "program_runner.h"
#include "report_members.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelvix::test {

// --- quelvix's line -----------------------------------------------------------

// Returns the number quelvix's result line holds, or -1 when the line is
// anything but bare decimal digits and the platform's line end.
inline int result_value(const std::string& out)
{
    const std::string eol = runner().eol();
    if (out.size() <= eol.size() || out.size() > 9 + eol.size() ||
        out.compare(out.size() - eol.size(), eol.size(), eol) != 0)
        return -1;
    const std::string digits = out.substr(0, out.size() - eol.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0'))
        return -1;
    return std::stoi(digits);
}

// --- quelvix-probe's line, read as JSON -----------------------------------------

// One line read as a JSON object whose values are numbers or plain strings:
// its keys in order, and each value as written (a string without its quotes).
struct Report {
    std::vector<std::string> keys;
    std::map<std::string, std::string> values;
    std::string error;  // why the line is not such an object; empty when it is

    // A time value in ms, as a double.
    double ms(const std::string& key) const
    {
        return std::strtod(values.at(key).c_str(), nullptr) * 1e3;
    }
};

// Reads the program's whole stdout as one JSON object and the line end.
Report read_report(const std::string& out);

// Returns the keys of one probe's members, in the order written, for a
// probe that connected (`up`) or not, with a reason or without.
std::vector<std::string> member_keys(bool up, bool reason);

// Checks that `o` is a probe that ran: status 0, nothing on stderr, and a
// report of `outcome` with its code, its keys in order, handshake_s only for
// a connection, and every time in seconds with nine decimals. Returns the
// report, or nothing when it could not be read.
std::optional<Report> expect_report(const Outcome& o, const std::string& outcome, int code);

// --- What either program prints ----------------------------------------------------

// A line of the program's own for arguments it cannot take or memory it
// could not get, with status 1, or a probe's answer, or a list's, with
// status 0. quelvix prints "0" for all of its argument failures but too few
// arguments, and for every probe that did not connect; it has no SECONDS
// and no list form: a row for quelvix-probe's list form alone says
// no_such_form for quelvix, which skips it.
enum class Says : std::uint8_t {
    usage,
    bad_port,
    bad_seconds,
    no_arguments,
    out_of_memory,
    probed,
    listed,
    no_such_form,
};

struct Prints {
    Says says;
    const char* outcome = "connected";  // when probed: quelvix-probe's name for it
};

inline constexpr Prints kProbed{Says::probed};
inline constexpr Prints kUsage{Says::usage};
inline constexpr Prints kBadPort{Says::bad_port};
inline constexpr Prints kBadSeconds{Says::bad_seconds};
inline constexpr Prints kNoArguments{Says::no_arguments};
inline constexpr Prints kOutOfMemory{Says::out_of_memory};
inline constexpr Prints kListed{Says::listed};
inline constexpr Prints kNoSuchForm{Says::no_such_form};
constexpr Prints probed(const char* outcome) { return {Says::probed, outcome}; }

// The line the program started prints for `says` (not `probed` or
// `listed`), its line end included.
std::string line_for(Says says);

// Checks that `o` is what the program started prints as `expected`, with
// its status, no signal and nothing on stderr (`listed`: any list's whole
// line, list_line.h). Returns the handshake in ms that a probe which
// connected measured, or -1.
double expect_prints(const Outcome& o, const Prints& expected);

// Checks that `o` is some probe's answer, whatever its outcome: a result
// line, or a report that reads as JSON; status 0, no signal, no stderr.
void expect_some_probe(const Outcome& o);

// `port` written in full-width digits (U+FF10...), in UTF-8.
std::string full_width_digits(std::uint16_t port);

}  // namespace quelvix::test
