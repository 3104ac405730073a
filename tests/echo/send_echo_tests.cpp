// SendEcho's outcome for every status the echo service can report, with reply records handed
// in through the service opener: no kernel can be made to send most of them.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "probe/echo_exchange.h"
#include "probe/ip_status.h"
#include "probe/pinger.h"

namespace {

using Pinger::HostAddress;
using Pinger::Icmp::EchoReply;
using Pinger::Icmp::EchoRequest;
namespace IpStatus = Pinger::IpStatus;

// 198.18.1.2 and 198.18.0.9 as they lie in memory.
constexpr HostAddress Router = 0x020112c6;
constexpr HostAddress Target = 0x090012c6;
// What the caller's hop holds before the call, to see whether it was written.
constexpr HostAddress Untouched = 0x7f7f7f7f;

struct SeenRequest {
    HostAddress address;
    std::int32_t ttl;
    std::string data;
    std::int64_t timeout;
};

// What the fake service does; one test at a time uses it.
struct Script {
    bool opens = true;
    EchoReply reply;
    int opened = 0;
    std::vector<SeenRequest> requests;
};
Script script;

class ScriptedService final : public Pinger::Icmp::EchoService {
  public:
    EchoReply SendAndWait(const EchoRequest& request) override {
        script.requests.push_back({request.address.Host(), request.ttl, std::string(request.data),
                                   request.timeout.count()});
        return script.reply;
    }
};

std::unique_ptr<Pinger::Icmp::EchoService> OpenScripted() {
    ++script.opened;
    if (!script.opens) {
        return nullptr;
    }
    return std::make_unique<ScriptedService>();
}

class SendEchoTest : public testing::Test {
  protected:
    void SetUp() override {
        script = Script{};
        previous_ = Pinger::Icmp::ReplaceEchoServiceOpener(&OpenScripted);
    }
    void TearDown() override { Pinger::Icmp::ReplaceEchoServiceOpener(previous_); }

  private:
    Pinger::Icmp::EchoServiceOpener previous_ = nullptr;
};

struct Row {
    std::uint32_t status;
    HostAddress address;
    std::uint32_t roundTrip;
    Pinger::ProbeResult result;
    HostAddress hop;  // Untouched: not written
};

TEST_F(SendEchoTest, EveryStatusGivesItsResultAndHop) {
    std::vector<Row> rows = {
        {IpStatus::Success, Target, 0, 0, 0},
        {IpStatus::Success, Target, 23, 23, 0},
        {IpStatus::BufTooSmall, Target, 4, -2, Untouched},
        {IpStatus::BadOption, 0, 0, -2, Untouched},
        {IpStatus::ReqTimedOut, 0, 2500, -1, 0},
        {IpStatus::TtlExpiredTransit, Router, 3, 3, Router},
        {IpStatus::TtlExpiredTransit, Router, 0, 0, Router},
    };
    // Every other status, listed or not, is an error that leaves the hop alone.
    std::vector<std::uint32_t> others = {11002, 11003, 11004, 11005, 11006, 11008,
                                         11009, 11011, 11012, 11050, 11255, 1,
                                         11000, 11024, 11049, 11051, 65535, 0xffffffffU};
    for (std::uint32_t status = 11014; status <= 11023; ++status) {
        others.push_back(status);
    }
    for (const std::uint32_t status : others) {
        rows.push_back({status, Router, 5, -2, Untouched});
    }

    for (const Row& row : rows) {
        script.reply = EchoReply{row.address, row.status, row.roundTrip};
        std::int32_t timeout = 2500;
        HostAddress hop = Untouched;
        EXPECT_EQ(Pinger::SendEcho(Target, timeout, 30, "PINGECHOICMPTEST", hop), row.result)
            << "status " << row.status;
        EXPECT_EQ(hop, row.hop) << "status " << row.status;
    }
    EXPECT_EQ(script.requests.size(), rows.size());
}

TEST_F(SendEchoTest, PassesTheRequestThroughUnchanged) {
    std::int32_t timeout = 2000;
    HostAddress hop = 0;
    Pinger::SendEcho(Target, timeout, 17, std::string("a\0b", 3), hop);
    ASSERT_EQ(script.requests.size(), 1U);
    EXPECT_EQ(script.requests[0].address, Target);
    EXPECT_EQ(script.requests[0].ttl, 17);
    EXPECT_EQ(script.requests[0].data, std::string("a\0b", 3));
    EXPECT_EQ(script.requests[0].timeout, 2000);
}

TEST_F(SendEchoTest, TimeoutIsMadeAbsoluteBoundedAndWrittenBack) {
    const struct {
        std::int32_t given;
        std::int32_t used;
    } rows[] = {
        {-300, 300},     {300, 300},         {0, 0},
        {32767, 32767},  {32768, 32767},     {-32768, 32767},
        {-32767, 32767}, {INT32_MAX, 32767}, {INT32_MIN, 32767},
    };
    script.reply = EchoReply{0, IpStatus::ReqTimedOut, 0};
    for (const auto& row : rows) {
        script.requests.clear();
        std::int32_t timeout = row.given;
        HostAddress hop = 0;
        EXPECT_EQ(Pinger::SendEcho(Target, timeout, 1, "", hop), -1);
        EXPECT_EQ(timeout, row.used) << "given " << row.given;
        ASSERT_EQ(script.requests.size(), 1U);
        EXPECT_EQ(script.requests[0].timeout, row.used) << "given " << row.given;
    }
}

TEST_F(SendEchoTest, NoAddressIsAnErrorAndSendsNothing) {
    std::int32_t timeout = -300;
    HostAddress hop = Untouched;
    EXPECT_EQ(Pinger::SendEcho(0, timeout, 128, "PINGECHOICMPTEST", hop), -2);
    EXPECT_EQ(hop, Untouched);
    EXPECT_EQ(timeout, 300);
    EXPECT_EQ(script.opened, 0);
}

TEST_F(SendEchoTest, NoIcmpSocketIsAnError) {
    script.opens = false;
    std::int32_t timeout = 40000;
    HostAddress hop = Untouched;
    EXPECT_EQ(Pinger::SendEcho(Target, timeout, 128, "PINGECHOICMPTEST", hop), -2);
    EXPECT_EQ(hop, Untouched);
    EXPECT_EQ(timeout, 32767);
    EXPECT_EQ(script.opened, 1);
}

}  // namespace
