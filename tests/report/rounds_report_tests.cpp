// The table, CSV and JSON of a trace in rounds, from statistics made in-process.

#include "report/rounds_report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "probe/ip_status.h"
#include "probe/ip_status_text.h"
#include "report/trace_reason.h"
#include "tests/support/ip_literals.h"

namespace {

using namespace std::chrono_literals;
using Pinger::HopOutcome;
using Pinger::HostAddress;
namespace IpStatus = Pinger::IpStatus;

using TestSupport::Node;
constexpr HostAddress Target = Node(2);

// Thirty rounds over two routers and the target: router 2 drops its answer one round in three,
// hop 1 is balanced, one round in five, to another router; the target loses round 30.
Pinger::RoundStatistics Fixture() {
    Pinger::RoundStatistics statistics;
    for (int round = 1; round <= 30; ++round) {
        const HostAddress first = round % 5 == 0 ? Node(7) : Node(0);
        const double ms = 1.25 + round * 0.5;
        statistics.Add(
            {round, {1, 1, IpStatus::TtlExpiredTransit, first, first, {}, {}, {}, {}}, ms});
        if (round % 3 == 1) {
            statistics.Add(
                {round, {2, -1, IpStatus::ReqTimedOut, 0, 0, {}, {}, {}, {}}, std::nullopt});
        } else {
            // Router 2 gives its label stack, the label of its round.
            Pinger::Icmp::Extensions labels;
            labels.labels = {{16000U + static_cast<std::uint32_t>(round), 0, true, 1}};
            statistics.Add(
                {round,
                 {2, 20, IpStatus::TtlExpiredTransit, Node(1), Node(1), {}, labels, {}, {}},
                 20.04 + round});
        }
        if (round == 30) {
            statistics.Add(
                {round, {3, -1, IpStatus::ReqTimedOut, 0, 0, {}, {}, {}, {}}, std::nullopt});
        } else {
            statistics.Add(
                {round, {3, 30, IpStatus::Success, Target, Target, {}, {}, {}, {}}, 30.0 + round});
        }
    }
    statistics.Named(Node(0), "r1.lab");
    statistics.Named(Node(7), "autre, \"r8\"");
    statistics.Named(Node(1), "r2.lab");
    statistics.Named(Target, "cible.lab");
    statistics.Networked(Node(1), {64502, "198.18.1.0/24", "LAB-NET-2, ZZ"});
    return statistics;
}

TEST(RoundsReport, TableAlignedWithItsLegend) {
    const auto lines = Pelorin::RoundsTableLines(Fixture().Hops(), 30);
    const std::vector<std::string> expected = {
        "Saut  Adresse     Nom                        Perte    Perte transmise    Envoyés  Reçus  "
        "Dernier  Meilleur  Moyen  Pire  Écart-type  Gigue",
        "   1  198.18.0.2  r1.lab (80\u00a0%)         0\u00a0% (0-11)         0\u00a0% (0-11)      "
        "   30     30     16,3       1,8    9,0  16,3         4,4    0,5",
        "      198.18.7.2  autre, \"r8\" (20\u00a0%)",
        "   2  198.18.1.2  r2.lab              33\u00a0% (19-51) *       3\u00a0% (1-17)         "
        "30     20     50,0      22,0   36,0  50,0         8,9    1,5",
        "   3  198.18.2.2  cible.lab             3\u00a0% (1-17)         3\u00a0% (1-17)         "
        "30     29     59,0      31,0   45,0  59,0         8,5    1,0",
        "",
        "Perte\u00a0: part des sondes sans réponse\u00a0; entre parenthèses, l'intervalle de "
        "confiance à 95\u00a0% pour 30 tours (Wilson).",
        "Perte transmise\u00a0: la plus petite perte de ce saut et des suivants, celle qui "
        "continue jusqu'à la cible.",
        "* le routeur limite ses réponses\u00a0; les paquets passent",
    };
    EXPECT_EQ(lines, expected);
    // With -e, each responder's line ends with what its router said and its network; the
    // others stay as they are.
    std::vector<std::string> detailed = expected;
    detailed[3] += " [étiquettes MPLS\u00a0: 16030 (TC 0, TTL 1)] [réseau AS64502 (LAB-NET-2, ZZ)]";
    EXPECT_EQ(Pelorin::RoundsTableLines(Fixture().Hops(), 30, true), detailed);
}

std::string Written(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

Pelorin::RoundsRecord Record() {
    Pelorin::RoundsRecord record;
    record.target = "cible.lab";
    record.address = Target;
    record.name = "cible.lab";
    record.options.rounds = 30;
    record.roundsEnded = 30;
    record.hops = Fixture().Hops();
    record.lastRound = Pelorin::RoundLines(record.hops, 30, record.address);
    record.end = "max_hops";
    record.exitStatus = 3;
    record.reason = "cible non atteinte au dernier tour";
    return record;
}

TEST(RoundsReport, LastRoundsLocalSendFailureKeepsItsCauseInItsReason) {
    // Hop 2 could not be sent in round 2: its line in the last round gives the reason a single
    // trace gives for the same failure, the local cause included.
    for (const Pinger::Cause cause : {Pinger::Cause::BlackholeRoute, Pinger::Cause::Forbidden,
                                      Pinger::Cause::NoRoute, Pinger::Cause::SendRefused}) {
        SCOPED_TRACE(static_cast<int>(cause));
        HopOutcome failed{
            2, Pinger::ProbeFailed, IpStatus::DestNetUnreachable, Target, 0, {}, {}, {}, {}};
        failed.cause = cause;
        Pinger::RoundStatistics statistics;
        for (int round = 1; round <= 2; ++round) {
            statistics.Add({round,
                            {1, 1, IpStatus::TtlExpiredTransit, Node(0), Node(0), {}, {}, {}, {}},
                            1.5});
            statistics.Add({round, failed, std::nullopt});
        }
        const auto lines = Pelorin::RoundLines(statistics.Hops(), 2, Target);
        ASSERT_EQ(lines.size(), 2U);
        const std::string reason = Pelorin::LineReason(lines.back(), Target, 1000ms, "");
        EXPECT_EQ(reason, Pelorin::LineReason(failed, Target, 1000ms, ""));
        EXPECT_NE(reason.find(*Pinger::CauseText(cause)), std::string::npos) << reason;
    }
}

TEST(RoundsReport, JsonFollowsTheSchemaAndKeepsTheSingleTraceMembers) {
    const Pelorin::RoundsRecord record = Record();
    const std::string json = Pelorin::RoundsJson(record);
    const std::string path = Written("rounds.json", json);
    EXPECT_EQ(std::system(("python3 " PELORIN_VALIDATOR " " PELORIN_SCHEMA " " + path).c_str()), 0)
        << json;
    // The figures as a reader takes them, and the last round's lines where a reader of one
    // trace finds them.
    const std::string check =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "s=d[\"statistics\"]; h=d[\"hops\"]; "
        "assert d[\"format_version\"]==5; "
        "assert [x[\"loss\"] for x in s]==[0,0.3333,0.0333], s; "
        "assert s[1][\"marks\"]==[\"limits_answers\"] and s[2][\"marks\"]==[]; "
        "assert s[1][\"loss_interval\"]==[0.1923,0.5122]; "
        "assert [r[\"share\"] for r in s[0][\"responders\"]]==[0.8,0.2]; "
        "r=s[1][\"responders\"][0]; "
        "assert r[\"extensions\"][\"mpls\"]==[{\"label\":16030,\"tc\":0,"
        "\"bottom_of_stack\":True,\"ttl\":1}], r; "
        "assert r[\"network\"]=={\"asn\":64502,\"prefix\":\"198.18.1.0/24\","
        "\"holder\":\"LAB-NET-2, ZZ\"}, r; "
        "assert s[0][\"responders\"][0][\"extensions\"] is None; "
        "assert s[0][\"responders\"][0][\"network\"] is None; "
        "assert h[1][\"extensions\"]==r[\"extensions\"] and h[1][\"network\"]==r[\"network\"], h; "
        "assert h[0][\"extensions\"] is None and h[0][\"network\"] is None, h; "
        "assert len(s[2][\"rounds\"])==30 and s[2][\"rounds\"][29][\"outcome\"]==\"timeout\"; "
        "assert [x[\"outcome\"] for x in h]==[\"router\",\"router\",\"timeout\"], h; "
        "assert h[1][\"line\"].startswith(\"2   50 ms   198.18.1.2      r2.lab\"), h' " +
        path;
    EXPECT_EQ(std::system(check.c_str()), 0) << json;
    // A document of one trace that carries statistics is refused: the versions stay apart.
    std::string mixed = json;
    mixed.replace(mixed.find("\"format_version\": 5"), 20, "\"format_version\": 4");
    EXPECT_NE(std::system(("python3 " PELORIN_VALIDATOR " " PELORIN_SCHEMA " " +
                           Written("mixed.json", mixed) + " > /dev/null")
                              .c_str()),
              0);
}

TEST(RoundsReport, CsvReadsBackWithPythonsCsvModule) {
    const std::string csv = Pelorin::RoundsCsv(Fixture().Hops());
    EXPECT_NE(csv.find("\r\n"), std::string::npos);
    const std::string path = Written("rounds.csv", csv);
    const std::string check =
        "python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=\"\", "
        "encoding=\"utf-8\"), strict=True)); "
        "assert len(rows)==4, rows; assert all(len(r)==len(rows[0]) for r in rows), rows; "
        "assert rows[0][:4]==[\"Saut\",\"Adresse\",\"Nom\",\"Perte\"]; "
        "assert rows[2][3]==\"0.3333\" and rows[2][10]==\"30\" and rows[2][11]==\"20\", rows[2]; "
        "assert rows[1][18]==\"198.18.0.2=0.8 198.18.7.2=0.2\", rows[1]; "
        "assert \"les paquets passent\" in rows[2][9], rows[2]' " +
        path;
    EXPECT_EQ(std::system(check.c_str()), 0) << csv;
    // A name with a comma and quotes stays one field.
    Pinger::RoundStatistics statistics;
    statistics.Add({1, {1, 1, IpStatus::Success, Target, Target, {}, {}, {}, {}}, 1.5});
    statistics.Named(Target, "a,\"b\"");
    const std::string quoted = Pelorin::RoundsCsv(statistics.Hops());
    EXPECT_NE(quoted.find(",\"a,\"\"b\"\"\","), std::string::npos) << quoted;
}

}  // namespace
