// Many probes at once against one listener, as when a monitoring server's
// checks all fall due together: each answers properly, and each reaches the
// listener exactly once.

#include "program_runner.h"
#include "support/loopback.h"
#include "support/spawn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quelvix::test;

// The main thread starts this many children and then collects their output, while a second thread
// accepts their connections and notes each peer's port. The notes are shared without a lock, so
// the main thread may read them only after joining that thread.
constexpr int kProbes = 500;

// Returns the peer's port of an accepted connection.
int peer_port(const Fd& connection)
{
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    ::getpeername(connection.get(), reinterpret_cast<sockaddr*>(&peer), &length);
    return ntohs(peer.sin_port);
}

TEST(Concurrency, FiveHundredProbesAtOnceEachConnectOnce)
{
    // Two pipe ends a child, plus the accepted connections.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = static_cast<rlim_t>(kProbes) * 4;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(limit.rlim_max, wanted);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    Listener listener(4096);
    ASSERT_TRUE(listener.ok()) << listener.error();
    std::multiset<int> peers;
    std::thread acceptor([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (static_cast<int>(peers.size()) < kProbes && Clock::now() < deadline) {
            if (Fd c = listener.accept_one(milliseconds(100)))
                peers.insert(peer_port(c));
        }
    });

    std::vector<Child> children;
    children.reserve(kProbes);
    for (int i = 0; i < kProbes; ++i)
        children.emplace_back(runner().command({"127.0.0.1", std::to_string(listener.port())}));
    int good = 0;
    for (auto& child : children) {
        const Outcome o = child.finish();
        const bool digits = o.out.size() >= 2 && o.out.back() == '\n' &&
                            o.out.find_first_not_of("0123456789") == o.out.size() - 1;
        if (o.status == 0 && o.err.empty() && digits)
            ++good;
        else
            ADD_FAILURE() << "status " << o.status << ", out " << testing::PrintToString(o.out);
    }
    acceptor.join();

    EXPECT_EQ(good, kProbes);
    EXPECT_EQ(static_cast<int>(peers.size()), kProbes);
    EXPECT_EQ(static_cast<int>(std::set<int>(peers.begin(), peers.end()).size()), kProbes)
        << "a probe connected more than once";
    EXPECT_EQ(listener.drain(), 0) << "more connections than probes";
}

}  // namespace
