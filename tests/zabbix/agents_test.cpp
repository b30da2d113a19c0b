// The shipped Zabbix agent snippet, run by Debian's own agents: zabbix_agentd
// and zabbix_agent2, each started in the foreground on a loopback port of its
// own with the snippet included, and asked over the agent's passive protocol
// as a Zabbix server would ask.
//
// Usage: zabbix_agent_tests --binary QUELVIX --snippet FILE --installed PATH
//        (GoogleTest flags too). FILE is the snippet as an install generates
//        it, naming the program at PATH; the agents run it with QUELVIX there.

#include "support/loopback.h"
#include "support/spawn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace quelvix::test;
namespace fs = std::filesystem;

std::string the_binary;
std::string the_snippet;
std::string the_installed;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns a loopback port that was free a moment ago, from the agents' range
// (1024..32767), below the ephemeral ports that clients are given.
std::uint16_t free_port()
{
    const int first = 20000 + static_cast<int>(::getpid() % 10000);
    for (int i = 0; i < 2000; ++i) {
        const auto port = static_cast<std::uint16_t>(20000 + (first + i) % 12000);
        if (const Listener probe(16, port); probe.ok())
            return port;
    }
    return 0;
}

// Asks the agent on 127.0.0.1:port for `key` and returns its answer: the
// value, or "ZBX_NOTSUPPORTED" and the reason after a NUL. Empty when the
// agent could not be reached or answered nothing.
std::string ask(std::uint16_t port, const std::string& key, milliseconds wait)
{
    const Fd fd = connect_loopback(port);
    if (!fd)
        return "";
    // "ZBXD", flags 1, then the data length and a reserved word, 32-bit
    // little-endian each, then the data.
    std::string request = "ZBXD\x01";
    const auto length = static_cast<std::uint32_t>(key.size());
    for (int shift = 0; shift < 32; shift += 8)
        request += static_cast<char>((length >> shift) & 0xff);
    request += std::string(4, '\0');
    request += key;
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return "";

    std::string reply;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd entry{fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    constexpr std::size_t header = 5 + 8;
    if (reply.size() < header || reply.compare(0, 4, "ZBXD") != 0)
        return "";
    return reply.substr(header);
}

// One agent, started in the foreground with the snippet and a timeout.
class Agent {
public:
    // `timeout_seconds` 0 leaves the agent's default (3 s).
    Agent(const std::string& program, int timeout_seconds)
        : dir_(fs::temp_directory_path() /
               ("quelvix-zabbix." + std::to_string(::getpid()) + "." + std::to_string(counter_++))),
          port_(free_port())
    {
        fs::create_directories(dir_);
        // The snippet as installed, with the path of the program under test
        // in place of the installed one.
        std::string snippet = read_file(the_snippet);
        for (auto at = snippet.find(the_installed); at != std::string::npos;
             at = snippet.find(the_installed, at + the_binary.size())) {
            snippet.replace(at, the_installed.size(), the_binary);
            names_installed_ = true;
        }
        std::ofstream(dir_ / "quelvix.conf") << snippet;

        std::ofstream conf(dir_ / "agent.conf");
        conf << "LogType=console\n"
             << "PidFile=" << (dir_ / "agent.pid").string() << "\n"
             << "Server=127.0.0.1\n"
             << "ListenIP=127.0.0.1\n"
             << "ListenPort=" << port_ << "\n"
             << "Hostname=quelvix-test\n"
             << "Include=" << (dir_ / "quelvix.conf").string() << "\n";
        if (timeout_seconds > 0)
            conf << "Timeout=" << timeout_seconds << "\n";
        if (program.find("agent2") != std::string::npos)
            conf << "ControlSocket=" << (dir_ / "agent.sock").string() << "\n";
        else if (::geteuid() == 0)
            conf << "AllowRoot=1\n";  // else it would drop to the zabbix user
        conf.close();

        child_.emplace(
            std::vector<std::string>{program, "-f", "-c", (dir_ / "agent.conf").string()});
        // Listening is the sign that it has started.
        for (int i = 0; i < 200 && !ready_; ++i) {
            ready_ = static_cast<bool>(connect_loopback(port_));
            if (!ready_)
                std::this_thread::sleep_for(milliseconds(50));
        }
    }

    ~Agent()
    {
        stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool ready() const { return ready_; }
    // Whether the snippet named the installed program at all.
    bool names_installed() const { return names_installed_; }

    // Stops the agent and returns what it printed (for a failure message);
    // empty once stopped.
    std::string stop()
    {
        if (!child_)
            return "";
        child_->kill(SIGTERM);
        const Outcome o = child_->finish();
        child_.reset();
        return o.out + o.err;
    }
    std::uint16_t port() const { return port_; }

private:
    static inline int counter_ = 0;
    fs::path dir_;
    std::uint16_t port_;
    std::optional<Child> child_;
    bool ready_ = false;
    bool names_installed_ = false;
};

enum class Expect { about_1000, zero, not_supported };

struct AgentCase {
    const char* name;
    LoopbackTarget::Kind target;
    int timeout_seconds;  // 0: the agent's default
    Expect expect;
    // The key's port argument in place of the target's port, or null.
    const char* port_text = nullptr;
    // The key's host argument in place of 127.0.0.1, or null.
    const char* host_text = nullptr;
};

struct AgentProgram {
    const char* name;
    const char* path;
};

void PrintTo(const AgentCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const AgentProgram& p, std::ostream* os) { *os << p.name; }

class ZabbixAgent : public testing::TestWithParam<std::tuple<AgentProgram, AgentCase>> {};

TEST_P(ZabbixAgent, ReportsWhatTheRecipeSays)
{
    const auto& [program, row] = GetParam();
    // Registered only where the agent is installed (zabbix/CMakeLists.txt).
    ASSERT_TRUE(fs::exists(program.path)) << program.path << " is not installed";
    LoopbackTarget target(row.target);
    ASSERT_TRUE(target.ok()) << target.error();
    Agent agent(program.path, row.timeout_seconds);
    ASSERT_TRUE(agent.names_installed()) << the_snippet << " does not name " << the_installed;
    ASSERT_TRUE(agent.ready()) << program.path << " did not start listening:\n" << agent.stop();

    const std::string port =
        row.port_text != nullptr ? row.port_text : std::to_string(target.port());
    const std::string host = row.host_text != nullptr ? row.host_text : "127.0.0.1";
    const std::string key = "tcp.connect.ms[" + host + "," + port + "]";
    const auto started = Clock::now();
    const std::string value = ask(agent.port(), key, milliseconds(40000));
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
    target.join();
    std::printf("%s answered %s after %lld ms\n", program.path,
                testing::PrintToString(value).c_str(), static_cast<long long>(took));

    switch (row.expect) {
    case Expect::about_1000: {
        ASSERT_FALSE(value.empty());
        ASSERT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
        const int ms = std::stoi(value);
        EXPECT_GE(ms, 900);
        EXPECT_LE(ms, 2000);
        EXPECT_EQ(target.arrivals(), 1);
        break;
    }
    case Expect::zero:
        EXPECT_EQ(value, "0");
        EXPECT_EQ(target.arrivals(), 0);
        break;
    case Expect::not_supported:
        EXPECT_EQ(value.rfind("ZBX_NOTSUPPORTED", 0), 0u) << testing::PrintToString(value);
        break;
    }
}

using Kind = LoopbackTarget::Kind;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ZabbixAgent, testing::Combine(
    testing::Values(AgentProgram{"agentd", "/usr/sbin/zabbix_agentd"},
                    AgentProgram{"agent2", "/usr/sbin/zabbix_agent2"}),
    testing::Values(
        AgentCase{"measured", Kind::accepting_late, 10, Expect::about_1000},
        AgentCase{"refused", Kind::refusing, 10, Expect::zero},
        AgentCase{"dropped", Kind::dropping, 10, Expect::zero},
        AgentCase{"dropped_default_timeout", Kind::dropping, 0, Expect::not_supported},
        // The agent ignores the exit status: a bad port reads like "down".
        AgentCase{"bad_port", Kind::accepting, 10, Expect::zero, "http"},
        // The snippet hands the parameters to a shell: it is safe only while
        // the agent refuses shell text in them (UnsafeUserParameters=0). Run,
        // this one would give an empty host, which fails without a lookup.
        AgentCase{"shell_text", Kind::accepting, 10, Expect::not_supported, nullptr, "$(echo)"})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });
// clang-format on

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--binary") == 0)
            the_binary = fs::absolute(argv[++i]).string();
        else if (std::strcmp(argv[i], "--snippet") == 0)
            the_snippet = argv[++i];
        else if (std::strcmp(argv[i], "--installed") == 0)
            the_installed = argv[++i];
    }
    if (!testing::GTEST_FLAG(list_tests) &&
        (the_binary.empty() || the_snippet.empty() || the_installed.empty())) {
        std::fputs("zabbix_agent_tests: --binary, --snippet and --installed are needed\n", stderr);
        return 2;
    }
    return RUN_ALL_TESTS();
}
