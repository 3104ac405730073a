// The trace's reverse lookups: at most the limit out at once, all of them leaving together, a
// hosts file answered at once, and a stop that ends the system network's wait at once.

#include "probe/name_lookups.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "probe/clock.h"
#include "probe/limits.h"
#include "probe/system_trace_network.h"
#include "probe/trace_stop.h"
#include "tests/support/ip_literals.h"

namespace {

using namespace std::chrono_literals;
using Pinger::Clock;

// A name server on loopback that reads queries and never answers.
class SilentServer {
  public:
    SilentServer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback socket";
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { close(fd_); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // The distinct query identifiers read within `window`, while `lookups` is served.
    std::set<std::uint16_t> Queries(Pinger::NameLookups& lookups,
                                    std::chrono::milliseconds window) {
        std::set<std::uint16_t> ids;
        const auto until = Clock::now() + window;
        while (Clock::now() < until) {
            std::vector<pollfd> watched{{fd_, POLLIN, 0}};
            lookups.Watch(watched);
            poll(watched.data(), watched.size(), 5);
            lookups.Process(std::span<const pollfd>(watched).subspan(1));
            std::array<std::uint8_t, 512> query{};
            while (recv(fd_, query.data(), query.size(), MSG_DONTWAIT) >= 2) {
                ids.insert(static_cast<std::uint16_t>(query[0] << 8 | query[1]));
            }
        }
        return ids;
    }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

using TestSupport::Node;

TEST(NameLookups, AtMostTheLimitAreOutAndTheyLeaveTogether) {
    SilentServer server;
    Pinger::NameLookups lookups(Pinger::MaxLookupsAtOnce, {server.Address(), {}});
    for (std::int32_t key = 1; key <= 40; ++key) {
        lookups.Start(key, Node(key));
    }
    EXPECT_EQ(lookups.Outstanding(), Pinger::MaxLookupsAtOnce);
    // Within a fraction of the resolver's first timeout, the limit's queries have all gone.
    EXPECT_EQ(server.Queries(lookups, 300ms).size(),
              static_cast<std::size_t>(Pinger::MaxLookupsAtOnce));
    EXPECT_TRUE(lookups.TakeDone().empty());
}

TEST(NameLookups, TheHostsFileAnswersAtOnceAndEveryLookupIsAnswered) {
    // localhost is in every hosts file; an address of TEST-NET-1 is in none.
    Pinger::NameLookups lookups(Pinger::MaxLookupsAtOnce);
    const Pinger::HostAddress loopback = static_cast<Pinger::HostAddress>(htonl(INADDR_LOOPBACK));
    for (std::int32_t key = 1; key <= 40; ++key) {
        lookups.Start(key, loopback);
    }
    const auto done = lookups.TakeDone();
    ASSERT_EQ(done.size(), 40U);
    std::set<std::int32_t> keys;
    for (const auto& [key, name] : done) {
        EXPECT_FALSE(name.empty()) << key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 40U);
    EXPECT_EQ(lookups.Outstanding(), 0);
}

TEST(SystemTraceNetwork, AStopEndsItsWaitAtOnce) {
    // No target: no socket, only the lookups and the stop are watched.
    Pinger::TraceStop stop;
    Pinger::SystemTraceNetwork network(0, &stop);
    // Before the stopper starts: its 50 ms count from no earlier than this.
    const auto from = Clock::now();
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(50ms);
        stop.Request();
    });
    network.Wait(from + 10s);
    const auto took = Clock::now() - from;
    stopper.join();
    EXPECT_TRUE(network.Stopped());
    EXPECT_LT(took, 5s);
    EXPECT_GE(took, 50ms);
}

}  // namespace
