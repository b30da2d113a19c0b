#include "rejecting.h"

#include "spawn.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace quelvix::test {
namespace {

const char* icmp_type(Rejection rejection)
{
    switch (rejection) {
    case Rejection::port_unreachable:
        return "port-unreachable";
    case Rejection::host_unreachable:
        return "host-unreachable";
    case Rejection::net_unreachable:
        return "net-unreachable";
    case Rejection::admin_prohibited:
        return "admin-prohibited";
    case Rejection::protocol_unreachable:
        break;
    }
    return "prot-unreachable";
}

}  // namespace

RejectingPort::RejectingPort(Rejection rejection)
    : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
{
    if (!home_ || ::unshare(CLONE_NEWNET) != 0) {
        error_ = std::string("cannot make a network namespace: ") + std::strerror(errno);
        // An empty home_ tells the destructor that the thread never moved. Later failures keep it
        // set, so the thread is still taken back.
        home_ = Fd();
        return;
    }
    // The programs run here inherit the thread's namespace.
    const Outcome up = spawn({"ip", "link", "set", "lo", "up"});
    if (up.status != 0) {
        error_ = "ip link set lo up: " + up.err;
        return;
    }
    listener_.emplace();
    if (!listener_->ok()) {
        error_ = std::string("cannot listen: ") + listener_->error();
        return;
    }
    const std::string rules = "add table ip quelvix_test; "
                              "add chain ip quelvix_test input"
                              " { type filter hook input priority 0; }; "
                              "add rule ip quelvix_test input tcp dport " +
                              std::to_string(listener_->port()) +
                              " counter reject with icmp type " + icmp_type(rejection);
    const Outcome rule = spawn({"nft", rules});
    if (rule.status != 0)
        error_ = "nft: " + rule.err;
}

RejectingPort::~RejectingPort()
{
    if (home_)
        ::setns(home_.get(), CLONE_NEWNET);
}

int RejectingPort::answered() const
{
    // The rule's line reads "... counter packets N bytes M reject ...".
    const Outcome listing = spawn({"nft", "list", "chain", "ip", "quelvix_test", "input"});
    const auto at = listing.out.find("packets ");
    if (listing.status != 0 || at == std::string::npos)
        return -1;
    // "packets " is 8 characters long and stoi stops at the first non-digit, so "packets 3 bytes
    // 180" gives 3.
    return std::stoi(listing.out.substr(at + 8));
}

}  // namespace quelvix::test
