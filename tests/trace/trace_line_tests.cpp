// The result words, the aligned trace line, and the parts of ping and trace that need no
// network.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "probe/pinger.h"
#include "probe/trace_line.h"
#include "toolkit/memory_list_box.h"

namespace {

struct WordCase {
    Pinger::ProbeResult result;
    const char* ping;
    const char* trace;
};

TEST(ResultWords, PingAndTraceWordsForEveryKindOfResult) {
    const WordCase cases[] = {
        {-2, "Err", "Err!"},    {-1, "Timeout", "Timeout"},   {0, "0 ms", "0 ms"},
        {23, "23 ms", "23 ms"}, {2500, "2500 ms", "2500 ms"},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(Pinger::PingText(c.result), c.ping);
        EXPECT_EQ(Pinger::TraceStatusText(c.result), c.trace);
    }
}

struct LineCase {
    const char* what;
    std::int32_t hop;
    const char* status;
    const char* address;
    const char* name;
    const char* line;
};

TEST(TraceLine, ColumnsArePaddedToFourEightAndSixteen) {
    const LineCase cases[] = {
        {"one-digit hop", 1, "0 ms", "198.18.0.2", "r1.pelorin.lab",
         "1   0 ms    198.18.0.2      r1.pelorin.lab"},
        {"last one-digit hop", 9, "14 ms", "192.168.1.254", "gw.office.lan",
         "9   14 ms   192.168.1.254   gw.office.lan"},
        {"two-digit hop", 10, "Err!", "198.18.3.2", "target.pelorin.lab",
         "10  Err!    198.18.3.2      target.pelorin.lab"},
        {"last hop of a trace", 50, "2500 ms", "198.18.49.2", "r50.pelorin.lab",
         "50  2500 ms 198.18.49.2     r50.pelorin.lab"},
        {"15-character address", 3, "1 ms", "200.200.200.200", "far.example",
         "3   1 ms    200.200.200.200 far.example"},
        {"empty name", 3, "14 ms", "192.168.1.254", "", "3   14 ms   192.168.1.254   "},
        {"timed-out hop", 3, "Timeout", "", "", "3   Timeout                 "},
        {"status filling its column", 2, "12345 ms", "10.0.0.1", "",
         "2   12345 ms10.0.0.1        "},
        {"hop number filling its column", 1000, "Timeout", "", "", "1000Timeout                 "},
        {"text longer than its column", 12345, "123456 ms", "0.0.0.0", "",
         "12345123456 ms0.0.0.0         "},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Pinger::TraceLine(c.hop, c.status, c.address, c.name), c.line);
    }
}

class CountingPump final : public Toolkit::EventPump {
  public:
    void DoEvents() override { ++calls; }
    int calls = 0;
};

TEST(TraceRoute, NoHopsClearsTheListAndSetsTheFontOnly) {
    for (const std::int32_t maxHops : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(maxHops);
        Toolkit::MemoryListBox list;
        list.SetFontName("Arial");
        list.AddItem("a line of an earlier trace");
        list.SetListIndex(0);
        CountingPump pump;

        Pinger::TraceRoute("target.pelorin.lab", maxHops, list, pump);

        EXPECT_TRUE(list.Lines().empty());
        EXPECT_EQ(list.ListIndex(), -1);
        EXPECT_EQ(list.FontName(), "Courier New");
        EXPECT_EQ(pump.calls, 0);
    }
}

TEST(PingPayload, NegativeSizeRaisesAfterTheTtlIsReplaced) {
    std::int32_t ttl = -5;
    EXPECT_THROW(Pinger::PingPayload("127.0.0.1", -1, ttl), std::invalid_argument);
    EXPECT_EQ(ttl, 128);
    ttl = 7;
    EXPECT_THROW(Pinger::PingPayload("127.0.0.1", INT32_MIN, ttl), std::invalid_argument);
    EXPECT_EQ(ttl, 7);
}

}  // namespace
