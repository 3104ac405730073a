// The echo exchange for real, through the network lab's routers. Each suite runs in the lab its
// CMake entry builds (client - r1 - r2 - r3 - target, variants per entry), as root; the
// ordinary-user cases run echo_probe under another user id.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probe/icmp_access.h"
#include "probe/icmp_echo.h"
#include "probe/ip_status.h"
#include "probe/pinger.h"

namespace {

using Pinger::HostAddress;
namespace IpStatus = Pinger::IpStatus;
using std::chrono::milliseconds;

// What the caller's hop holds before a call, to see whether it was written.
constexpr HostAddress Untouched = 0x7f7f7f7f;
constexpr const char* Nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

HostAddress Addr(const std::string& dotted) {
    in_addr address{};
    if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) {
        return 0;
    }
    return static_cast<HostAddress>(address.s_addr);
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct Outcome {
    Pinger::ProbeResult result;
    HostAddress hop;
    std::int32_t timeout;
};

Outcome Send(HostAddress address, std::int32_t ttl, std::int32_t timeout = 2000,
             const std::string& data = std::string(Pinger::EchoPayload)) {
    HostAddress hop = Untouched;
    const Pinger::ProbeResult result = Pinger::SendEcho(address, timeout, ttl, data, hop);
    return {result, hop, timeout};
}

Pinger::Icmp::EchoReply Exchange(HostAddress address, std::int32_t ttl,
                                 std::size_t size = Pinger::EchoPayload.size(),
                                 milliseconds timeout = milliseconds{2000}) {
    std::string refusal;
    const auto service = Pinger::Icmp::IcmpEcho::Open(Pinger::Family::IPv4, &refusal);
    if (!service) {
        ADD_FAILURE() << "no ICMP socket: " << refusal;
        return {0, IpStatus::GeneralFailure, 0};
    }
    const std::string data(size, 'A');
    return service->SendAndWait({address, ttl, data, timeout});
}

// echo_probe copied where any user may run it, whatever the build folder's permissions.
class Probe {
  public:
    Probe() {
        char pattern[] = "/tmp/pelorin-echo-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        dir_ = pattern;
        namespace fs = std::filesystem;
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        path_ = dir_ + "/echo_probe";
        fs::copy_file(ECHO_PROBE_PATH, path_);
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
    ~Probe() {
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Starts the probe ("PREFIX echo_probe ARGS"); Finish() gives its output.
    FILE* Start(const std::string& prefix, const std::string& arguments) const {
        return popen((prefix + path_ + " " + arguments).c_str(), "r");
    }
    static std::string Finish(FILE* pipe) {
        std::string output;
        if (pipe == nullptr) {
            return output;
        }
        char chunk[4096];
        std::size_t length = 0;
        while ((length = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
            output.append(chunk, length);
        }
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        return output;
    }
    std::string Run(const std::string& prefix, const std::string& arguments) const {
        return Finish(Start(prefix, arguments));
    }

  private:
    std::string dir_;
    std::string path_;
};

struct ProbeLine {
    int result = 0;
    std::string hop;
    int timeout = 0;
};

// The exchange lines of echo_probe's output.
std::vector<ProbeLine> ExchangeLines(const std::string& output) {
    std::vector<ProbeLine> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        char hop[32] = {};
        ProbeLine parsed;
        if (std::sscanf(line.c_str(), "result=%d hop=%31s timeout=%d", &parsed.result, hop,
                        &parsed.timeout) == 3) {
            parsed.hop = hop;
            lines.push_back(parsed);
        }
    }
    return lines;
}

class Lab : public testing::Test {
  protected:
    void SetUp() override {
        target = Addr(Env("PELORIN_LAB_TARGET"));
        targetText = Env("PELORIN_LAB_TARGET");
        std::istringstream in(Env("PELORIN_LAB_ROUTERS"));
        std::string router;
        while (in >> router) {
            routerTexts.push_back(router);
            routers.push_back(Addr(router));
        }
        ASSERT_NE(target, 0) << "not run inside the lab";
        ASSERT_EQ(routers.size(), 3U) << "the lab has three routers";
    }

    HostAddress target = 0;
    std::string targetText;
    std::vector<HostAddress> routers;
    std::vector<std::string> routerTexts;
};

// lab --routers 3 (ping sockets admitted, or refused to test the raw socket)
using Chain = Lab;
using Access = Lab;
using Unprivileged = Lab;
// lab --routers 3 --silent 2 --target-silent
using Silent = Lab;
// lab --routers 3 --unreachable 2
using Unreachable = Lab;

TEST_F(Access, RootGetsAPingSocket) {
    std::string refusal;
    const auto service = Pinger::Icmp::IcmpEcho::Open(Pinger::Family::IPv4, &refusal);
    ASSERT_NE(service, nullptr) << refusal;
    EXPECT_EQ(service->Kind(), Pinger::Icmp::SocketKind::Datagram);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(Pinger::IcmpPermissionHint(refusal), "");
}

TEST_F(Access, RootFallsBackToARawSocket) {
    std::string refusal;
    const auto service = Pinger::Icmp::IcmpEcho::Open(Pinger::Family::IPv4, &refusal);
    ASSERT_NE(service, nullptr) << refusal;
    EXPECT_EQ(service->Kind(), Pinger::Icmp::SocketKind::Raw);
    EXPECT_EQ(refusal, "");
}

// Thousands of echo replies from this host's loopback queued on the socket at once, more than
// one read takes (256): whoever reads learns up to when it has read, and an answer that came in
// time behind the flood is still its request's.
class Flood {
  public:
    static constexpr int Queued = 3000;
    static constexpr HostAddress Loopback = 0x0100007fU;  // 127.0.0.1 as it lies in memory

    explicit Flood(Pinger::Icmp::IcmpEcho& service) : service_(service) {
        const int room = 16 << 20;
        setsockopt(service.Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
    }
    // Requests whose replies queue up unread.
    void Queue() {
        std::vector<Pinger::ProbeAnswer> early;
        for (int i = 0; i < Queued; ++i) {
            const auto sent =
                service_.Send(Pinger::IpAddress(Loopback), 64,
                              static_cast<std::uint16_t>(service_.FirstSequence() + 1000 + i),
                              Pinger::EchoPayload, early);
            ASSERT_EQ(sent.status, IpStatus::Success);
        }
        std::this_thread::sleep_for(milliseconds{50});
    }

  private:
    Pinger::Icmp::IcmpEcho& service_;
};

TEST_F(Chain, AFloodIsReadUpToWhereTheReadStopped) {
    std::string refusal;
    const auto service = Pinger::Icmp::IcmpEcho::Open(Pinger::Family::IPv4, &refusal);
    ASSERT_NE(service, nullptr) << refusal;
    Flood flood(*service);
    flood.Queue();
    std::vector<Pinger::ProbeAnswer> first;
    const auto readUpTo = service->Drain(Pinger::IpAddress(Flood::Loopback), first);
    ASSERT_FALSE(first.empty());
    ASSERT_LT(first.size(), static_cast<std::size_t>(Flood::Queued)) << "read in one go";
    std::vector<Pinger::ProbeAnswer> rest;
    service->Drain(Pinger::IpAddress(Flood::Loopback), rest);
    ASSERT_FALSE(rest.empty());
    // What was still unread arrived after the time the first read vouches for: no deadline
    // up to it may be judged on an answer still in the socket.
    for (const Pinger::ProbeAnswer& answer : rest) {
        EXPECT_GE(answer.at, readUpTo);
    }
}

TEST_F(Chain, AnAnswerInTimeBehindAFloodIsItsRequests) {
    std::string refusal;
    const auto service = Pinger::Icmp::IcmpEcho::Open(Pinger::Family::IPv4, &refusal);
    ASSERT_NE(service, nullptr) << refusal;
    Flood flood(*service);
    for (int round = 0; round < 3; ++round) {
        flood.Queue();
        // Loopback answers within microseconds; reading the flood before it takes longer than
        // the wait.
        const auto reply = service->SendAndWait(
            {Flood::Loopback, 64, std::string(Pinger::EchoPayload), milliseconds{2}});
        EXPECT_EQ(reply.Status, IpStatus::Success) << "round " << round;
        EXPECT_LT(reply.RoundTripTime, 2U);
    }
}

TEST_F(Chain, EachTtlShortOfTheTargetNamesItsRouter) {
    for (std::size_t k = 1; k <= routers.size(); ++k) {
        const auto ttl = static_cast<std::int32_t>(k);
        const auto reply = Exchange(target, ttl);
        EXPECT_EQ(reply.Status, IpStatus::TtlExpiredTransit) << "ttl " << k;
        EXPECT_EQ(reply.Address, routers[k - 1]) << "ttl " << k;
        EXPECT_LT(reply.RoundTripTime, 2000U) << "ttl " << k;

        const Outcome outcome = Send(target, ttl);
        EXPECT_GE(outcome.result, 0) << "ttl " << k;
        EXPECT_LT(outcome.result, 2000) << "ttl " << k;
        EXPECT_EQ(outcome.hop, routers[k - 1]) << "ttl " << k;
    }
}

TEST_F(Chain, TtlReachingTheTargetGetsItsReply) {
    for (const std::int32_t ttl : {4, 5, 128, 255}) {
        const auto reply = Exchange(target, ttl);
        EXPECT_EQ(reply.Status, IpStatus::Success) << "ttl " << ttl;
        EXPECT_EQ(reply.Address, target) << "ttl " << ttl;

        const Outcome outcome = Send(target, ttl, -2000);
        EXPECT_GE(outcome.result, 0) << "ttl " << ttl;
        EXPECT_EQ(outcome.hop, 0) << "ttl " << ttl;
        EXPECT_EQ(outcome.timeout, 2000) << "ttl " << ttl;
    }
}

TEST_F(Chain, AHandleUsedAgainIgnoresTheAnswerThatCameTooLate) {
    std::string refusal;
    const auto service = Pinger::Icmp::IcmpEcho::Open(Pinger::Family::IPv4, &refusal);
    ASSERT_NE(service, nullptr) << refusal;
    const std::string data(Pinger::EchoPayload);
    // No wait at all: router 1's time-exceeded lands on the socket after the call returned.
    EXPECT_EQ(service->SendAndWait({target, 1, data, milliseconds{0}}).Status,
              IpStatus::ReqTimedOut);
    std::this_thread::sleep_for(milliseconds{200});

    const auto second = service->SendAndWait({target, 2, data, milliseconds{2000}});
    EXPECT_EQ(second.Status, IpStatus::TtlExpiredTransit);
    EXPECT_EQ(second.Address, routers[1]);
    const auto third = service->SendAndWait({target, 10, data, milliseconds{2000}});
    EXPECT_EQ(third.Status, IpStatus::Success);
    EXPECT_EQ(third.Address, target);
}

TEST_F(Chain, TtlOutsideOneTo255IsABadOption) {
    for (const std::int32_t ttl : {256, 1000, 0, -1}) {
        EXPECT_EQ(Exchange(target, ttl).Status, IpStatus::BadOption) << "ttl " << ttl;
        const Outcome outcome = Send(target, ttl);
        EXPECT_EQ(outcome.result, -2) << "ttl " << ttl;
        EXPECT_EQ(outcome.hop, Untouched) << "ttl " << ttl;
    }
}

TEST_F(Chain, PayloadSizes) {
    const struct {
        std::size_t size;
        std::uint32_t status;
    } rows[] = {
        {0, IpStatus::Success},
        {16, IpStatus::Success},
        {1472, IpStatus::Success},  // the largest that fits one frame
        {10000, IpStatus::Success},
        {10001, IpStatus::BufTooSmall},  // its echo cannot fit the reply room
        {32767, IpStatus::BufTooSmall},
        {32768, IpStatus::BadReq},  // longer than a request may be: not sent
    };
    for (const auto& row : rows) {
        const auto reply = Exchange(target, 64, row.size);
        EXPECT_EQ(reply.Status, row.status) << "size " << row.size;
        const Outcome outcome = Send(target, 64, 2000, std::string(row.size, 'A'));
        if (row.status == IpStatus::Success) {
            EXPECT_EQ(reply.Address, target) << "size " << row.size;
            EXPECT_GE(outcome.result, 0) << "size " << row.size;
            EXPECT_EQ(outcome.hop, 0) << "size " << row.size;
        } else {
            EXPECT_EQ(outcome.result, -2) << "size " << row.size;
            EXPECT_EQ(outcome.hop, Untouched) << "size " << row.size;
        }
    }
}

// Two exchanges at once towards the same target: one answered by router 2, one by the target.
// On a raw socket each sees the other's answer and must let it pass.
constexpr int Rounds = 500;

TEST_F(Chain, ThreadsNeverTakeEachOthersAnswers) {
    int routerAnswers = 0;
    int targetAnswers = 0;
    std::thread viaRouter([&] {
        for (int i = 0; i < Rounds; ++i) {
            const Outcome outcome = Send(target, 2);
            routerAnswers += outcome.result >= 0 && outcome.hop == routers[1];
        }
    });
    std::thread toTarget([&] {
        for (int i = 0; i < Rounds; ++i) {
            const Outcome outcome = Send(target, 4);
            targetAnswers += outcome.result >= 0 && outcome.hop == 0;
        }
    });
    viaRouter.join();
    toTarget.join();
    EXPECT_EQ(routerAnswers, Rounds);
    EXPECT_EQ(targetAnswers, Rounds);
}

TEST_F(Chain, ProcessesNeverTakeEachOthersAnswers) {
    const Probe probe;
    const std::string rounds = "--repeat " + std::to_string(Rounds) + " " + targetText;
    FILE* viaRouter = probe.Start("", rounds + " 2 2000");
    FILE* toTarget = probe.Start("", rounds + " 4 2000");
    const auto routerLines = ExchangeLines(Probe::Finish(viaRouter));
    const auto targetLines = ExchangeLines(Probe::Finish(toTarget));
    ASSERT_EQ(routerLines.size(), static_cast<std::size_t>(Rounds));
    ASSERT_EQ(targetLines.size(), static_cast<std::size_t>(Rounds));
    for (int i = 0; i < Rounds; ++i) {
        EXPECT_GE(routerLines[i].result, 0) << "round " << i;
        EXPECT_EQ(routerLines[i].hop, routerTexts[1]) << "round " << i;
        EXPECT_GE(targetLines[i].result, 0) << "round " << i;
        EXPECT_EQ(targetLines[i].hop, "0.0.0.0") << "round " << i;
    }
}

TEST_F(Unprivileged, OrdinaryUserUsesAPingSocket) {
    const Probe probe;
    const std::string viaRouter = probe.Run(Nobody, targetText + " 2 2000");
    EXPECT_NE(viaRouter.find("socket=datagram\n"), std::string::npos) << viaRouter;
    const auto routerLines = ExchangeLines(viaRouter);
    ASSERT_EQ(routerLines.size(), 1U) << viaRouter;
    EXPECT_GE(routerLines[0].result, 0);
    EXPECT_EQ(routerLines[0].hop, routerTexts[1]);

    const auto targetLines = ExchangeLines(probe.Run(Nobody, targetText + " 4 2000"));
    ASSERT_EQ(targetLines.size(), 1U);
    EXPECT_GE(targetLines[0].result, 0);
    EXPECT_EQ(targetLines[0].hop, "0.0.0.0");
}

TEST_F(Unprivileged, OrdinaryUserWithoutAccessGetsAnErrorAndAReason) {
    const Probe probe;
    const std::string output = probe.Run(Nobody, targetText + " 4 2000");
    EXPECT_NE(output.find("socket=none\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("reason=\n"), std::string::npos) << output;
    EXPECT_NE(output.find("ping_group_range"), std::string::npos) << output;
    EXPECT_NE(output.find("CAP_NET_RAW"), std::string::npos) << output;
    const auto hint = output.substr(output.find("hint:\n"));
    EXPECT_NE(hint.find("sysctl -w net.ipv4.ping_group_range=\"0 2147483647\""), std::string::npos)
        << hint;
    EXPECT_NE(hint.find("/etc/sysctl.d/"), std::string::npos) << hint;
    // A capability on the program is never proposed: it would go to whatever the program loads.
    EXPECT_EQ(hint.find("setcap"), std::string::npos) << hint;
    const auto lines = ExchangeLines(output);
    ASSERT_EQ(lines.size(), 1U) << output;
    EXPECT_EQ(lines[0].result, -2);
    EXPECT_EQ(lines[0].hop, "0.0.0.0");
}

TEST_F(Silent, SilentRouterTimesOut) {
    const auto reply = Exchange(target, 2, Pinger::EchoPayload.size(), milliseconds{300});
    EXPECT_EQ(reply.Status, IpStatus::ReqTimedOut);

    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Send(target, 2, -300);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.result, -1);
    EXPECT_EQ(outcome.hop, 0);
    EXPECT_EQ(outcome.timeout, 300);
    EXPECT_GE(waited, milliseconds{300});
    EXPECT_LT(waited, milliseconds{3000});
}

TEST_F(Silent, RouterBeyondTheSilentOneAnswers) {
    const Outcome outcome = Send(target, 3, 300);
    EXPECT_GE(outcome.result, 0);
    EXPECT_EQ(outcome.hop, routers[2]);
}

TEST_F(Silent, SilentTargetTimesOut) {
    for (const std::int32_t ttl : {4, 64}) {
        const Outcome outcome = Send(target, ttl, 300);
        EXPECT_EQ(outcome.result, -1) << "ttl " << ttl;
        EXPECT_EQ(outcome.hop, 0) << "ttl " << ttl;
    }
}

TEST_F(Unreachable, RouterBeforeItStillAnswers) {
    const Outcome outcome = Send(target, 1, 300);
    EXPECT_GE(outcome.result, 0);
    EXPECT_EQ(outcome.hop, routers[0]);
}

TEST_F(Unreachable, UnreachableRouterGivesAnError) {
    for (const std::int32_t ttl : {2, 3, 64}) {
        const auto reply = Exchange(target, ttl);
        EXPECT_EQ(reply.Status, IpStatus::DestHostUnreachable) << "ttl " << ttl;
        EXPECT_EQ(reply.Address, routers[1]) << "ttl " << ttl;

        const Outcome outcome = Send(target, ttl);
        EXPECT_EQ(outcome.result, -2) << "ttl " << ttl;
        EXPECT_EQ(outcome.hop, Untouched) << "ttl " << ttl;
    }
}

}  // namespace
