#include "prints.h"

#include "list_line.h"

#include <string_view>

namespace quelvix::test {

namespace {

Report not_a_report(std::string why)
{
    Report report;
    report.error = std::move(why);
    return report;
}

bool is_json_number(const std::string& text)
{
    // JSON's grammar for what the program may write: no sign, no exponent.
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "1" : text.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(whole) && (whole.size() == 1 || whole[0] != '0') && digits(fraction);
}

}  // namespace

Report read_report(const std::string& out)
{
    Report report;
    const std::string eol = runner().eol();
    if (out.size() < eol.size() || out.compare(out.size() - eol.size(), eol.size(), eol) != 0)
        return not_a_report("the line does not end in the platform's line end");
    const std::string body = out.substr(0, out.size() - eol.size());
    if (body.find_first_of("\r\n") != std::string::npos)
        return not_a_report("more than one line");
    if (body.size() < 2 || body.front() != '{' || body.back() != '}')
        return not_a_report("not a JSON object");
    std::size_t at = 1;
    while (at < body.size() - 1) {
        if (!report.keys.empty() && body[at++] != ',')
            return not_a_report("no comma between members");
        if (body[at] != '"')
            return not_a_report("a key is not a string");
        const auto key_end = body.find('"', at + 1);
        if (key_end == std::string::npos || body[key_end + 1] != ':')
            return not_a_report("a key has no colon after it");
        const std::string key = body.substr(at + 1, key_end - at - 1);
        at = key_end + 2;
        std::string value;
        if (body[at] == '"') {
            const auto end = body.find('"', at + 1);
            if (end == std::string::npos)
                return not_a_report("an unterminated string");
            value = body.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            const auto end = body.find_first_of(",}", at);
            value = body.substr(at, end - at);
            if (!is_json_number(value))
                return not_a_report("not a JSON number: " + value);
            at = end;
        }
        if (key.find('\\') != std::string::npos || value.find('\\') != std::string::npos)
            return not_a_report("an escape, which the program never writes");
        if (report.values.contains(key))
            return not_a_report("a key twice: " + key);
        report.keys.push_back(key);
        report.values[key] = value;
    }
    return report;
}

namespace {

bool nine_decimals(const std::string& value)
{
    const auto dot = value.find('.');
    return dot != std::string::npos && value.size() - dot - 1 == 9;
}

}  // namespace

std::vector<std::string> member_keys(bool up, bool reason)
{
    std::vector<std::string> keys;
    for (const MemberKey& member : kMembers)
        if ((member.member != Member::handshake || up) &&
            (member.member != Member::reason || reason))
            keys.emplace_back(member.key);
    return keys;
}

std::optional<Report> expect_report(const Outcome& o, const std::string& outcome, int code)
{
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    Report report = read_report(o.out);
    EXPECT_EQ(report.error, "") << testing::PrintToString(o.out);
    if (!report.error.empty())
        return std::nullopt;
    const bool up = outcome == "connected";
    const std::vector<std::string> keys = member_keys(up, false);
    EXPECT_EQ(report.keys, keys) << o.out;
    if (report.keys != keys)
        return std::nullopt;
    EXPECT_EQ(report.values["up"], up ? "1" : "0");
    EXPECT_EQ(report.values["outcome"], outcome);
    EXPECT_EQ(report.values["code"], std::to_string(code));
    // The times carry the clock's resolution: nanoseconds on Linux, where
    // all of them ending in 000 (by chance 1 in 10^6 at most) would be a
    // clock or a format cut to microseconds; Windows counts in 100 ns.
    bool below_microseconds = false;
    for (const char* key : {"handshake_s", "lookup_s", "run_s"}) {
        if (report.values.contains(key)) {
            EXPECT_TRUE(nine_decimals(report.values[key])) << key << " in " << o.out;
            below_microseconds = below_microseconds || !report.values[key].ends_with("000");
        }
    }
    if (!runner().windows()) {
        EXPECT_TRUE(below_microseconds) << "no time finer than a microsecond: " << o.out;
    }
    // The run holds the lookup and the handshake, and lies within the wall
    // time around the process: at most its start-up and exit beside it.
    const double handshake_ms = up ? report.ms("handshake_s") : 0;
    EXPECT_GE(report.ms("run_s"), report.ms("lookup_s") + handshake_ms) << o.out;
    EXPECT_LE(report.ms("run_s"), static_cast<double>(o.elapsed.count()) + 1) << o.out;
    EXPECT_LE(static_cast<double>(o.elapsed.count()) - report.ms("run_s"),
              300.0 + static_cast<double>(runner().start_slack_ms()))
        << "run_s is far from the wall time of " << o.elapsed.count() << " ms: " << o.out;
    return report;
}

namespace {

// quelvix-probe's outcomes and their codes, as its manual page gives them.
int outcome_code(const std::string& outcome)
{
    const std::pair<const char*, int> codes[] = {{"connected", 0},    {"refused", 1},
                                                 {"timed_out", 2},    {"unreachable", 3},
                                                 {"not_resolved", 4}, {"failed", 5}};
    for (const auto& [name, code] : codes)
        if (outcome == name)
            return code;
    ADD_FAILURE() << "no such outcome: " << outcome;
    return -1;
}

}  // namespace

std::string line_for(Says says)
{
    const char* text = nullptr;
    if (runner().probe()) {
        switch (says) {
        case Says::usage:
            text = "Usage: quelvix-probe <host/ip> <port> [seconds]";
            break;
        case Says::bad_port:
            text = "quelvix-probe: PORT is not a number from 1 to 65535";
            break;
        case Says::bad_seconds:
            text = "quelvix-probe: SECONDS is not a whole number from 1 to 30";
            break;
        case Says::no_arguments:
            text = "quelvix-probe: the arguments could not be read";
            break;
        case Says::out_of_memory:
            text = "quelvix-probe: out of memory";
            break;
        case Says::probed:
        case Says::listed:
        case Says::no_such_form:
            break;
        }
    } else {
        switch (says) {
        case Says::usage:
            text = "Usage: quelvix <host/ip> <port>";
            break;
        case Says::bad_port:
        case Says::no_arguments:
            text = "0";
            break;
        case Says::bad_seconds:  // quelvix reads no SECONDS
        case Says::out_of_memory:
        case Says::probed:
        case Says::listed:
        case Says::no_such_form:
            break;
        }
    }
    EXPECT_NE(text, nullptr) << "no such line of this program's";
    return (text != nullptr ? std::string(text) : std::string("(none)")) + runner().eol();
}

double expect_prints(const Outcome& o, const Prints& expected)
{
    if (expected.says == Says::listed) {
        EXPECT_TRUE(expect_list(o));
        return -1;
    }
    if (expected.says != Says::probed) {
        EXPECT_EQ(o.out, line_for(expected.says));
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.signal, 0);
        return -1;
    }
    const bool up = std::string_view(expected.outcome) == "connected";
    if (runner().probe()) {
        const auto report = expect_report(o, expected.outcome, outcome_code(expected.outcome));
        return report && up ? report->ms("handshake_s") : -1;
    }
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    if (!up) {
        EXPECT_EQ(o.out, "0" + runner().eol());
        return -1;
    }
    const int ms = result_value(o.out);
    EXPECT_GE(ms, 0) << "not a result line: " << testing::PrintToString(o.out);
    return ms;
}

void expect_some_probe(const Outcome& o)
{
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    if (runner().probe()) {
        EXPECT_EQ(read_report(o.out).error, "") << testing::PrintToString(o.out);
    } else {
        EXPECT_GE(result_value(o.out), 0) << testing::PrintToString(o.out);
    }
}

std::string full_width_digits(std::uint16_t port)
{
    std::string out;
    for (const char c : std::to_string(port)) {
        out += "\xef\xbc";  // U+FF10 + digit, in UTF-8
        out += static_cast<char>(0x90 + (c - '0'));
    }
    return out;
}

}  // namespace quelvix::test
