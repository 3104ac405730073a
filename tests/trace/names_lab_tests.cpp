// The hops' names as the report shows them, from the lab's name server, as the system resolver
// would find them with the same resolv.conf and RES_OPTIONS: a lost query retried when its time
// is up, a dead first server passed over, every name of a long path asked, never more than 16
// at once, the names beyond a silent hop asked at once, the first of several PTR records. The
// real executable (`pelorin --report --format=json`), each suite in the lab its entry of
// tests/lab_suites.cmake builds. PELORIN_TEST_FAMILY=6 traces the lab's IPv6 addresses;
// PELORIN_TEST_WITHIN_MS bounds a whole trace where the entry gives it.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/lab_env.h"
#include "tests/support/report_run.h"

namespace {

using LabEnv::Env;
using LabEnv::Lab;
using LabEnv::Six;
using LabEnv::Words;
using ReportRun::Shown;
using ReportRun::Trace;
using ReportRun::Traced;

// Every hop of the trace of the lab's target is its router, or the target, with its name.
void ExpectEveryHopNamed(const Traced& t) {
    const std::vector<std::string> routers = Words(Lab("PELORIN_LAB_ROUTERS"));
    std::vector<std::string> names = Words(Env("PELORIN_LAB_ROUTER_NAMES"));
    names.push_back(Env("PELORIN_LAB_TARGET_NAME"));
    ASSERT_EQ(t.hops.size(), routers.size() + 1) << Shown(t);
    for (std::size_t i = 0; i < t.hops.size(); ++i) {
        EXPECT_EQ(t.hops[i].name, names.at(i)) << "hop " << i + 1 << Shown(t);
    }
}

void ExpectWithinBound(const Traced& t) {
    const std::string bound = Env("PELORIN_TEST_WITHIN_MS");
    ASSERT_FALSE(bound.empty()) << "the entry gives no PELORIN_TEST_WITHIN_MS";
    EXPECT_LE(t.ms, std::stoll(bound)) << Shown(t);
}

struct Query {
    double at;
    std::string type, name, outcome;
};

// A name server's log: "SECONDS TYPE NAME OUTCOME..." a query.
std::vector<Query> Log(const char* variable = "PELORIN_LAB_DNS_LOG") {
    std::ifstream in(Env(variable));
    std::vector<Query> queries;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Query q;
        words >> q.at >> q.type >> q.name;
        std::getline(words, q.outcome);
        queries.push_back(q);
    }
    return queries;
}

// ---- Name servers that lose queries -----------------------------------------------------------

// The resolver's own settings (resolv.conf, then RES_OPTIONS) decide when a query is sent again
// and to which server: each name comes in the time the system resolver takes for it.
TEST(LostQueries, EveryNameComesInTheSystemResolversTime) {
    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));
    ExpectEveryHopNamed(t);
    EXPECT_EQ(t.status, 0) << Shown(t);
    ExpectWithinBound(t);
}

// Each lost query is sent again as soon as its server's time is up (the lab's timeout:1), not
// when the trace next wakes for a probe of its own: behind a silent target the probes' waits
// end only after 2.5 s.
TEST(LostQueries, EachRetryLeavesWhenItsTimeIsUp) {
    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));
    const std::vector<std::string> routers = Words(Lab("PELORIN_LAB_ROUTERS"));
    std::vector<std::string> names = Words(Env("PELORIN_LAB_ROUTER_NAMES"));
    ASSERT_GT(t.hops.size(), routers.size()) << Shown(t);
    for (std::size_t i = 0; i < routers.size(); ++i) {
        EXPECT_EQ(t.hops[i].name, names.at(i)) << "hop " << i + 1 << Shown(t);
    }
    std::map<std::string, double> lost;
    std::size_t retried = 0;
    for (const Query& q : Log()) {
        const std::string key = q.type + " " + q.name;
        if (q.outcome.find("dropped") != std::string::npos) {
            lost.emplace(key, q.at);
        } else if (const auto first = lost.find(key); first != lost.end()) {
            ++retried;
            EXPECT_LT(q.at - first->second, 1.5)
                << key << " sent again " << q.at - first->second << " s after its loss";
            lost.erase(first);
        }
    }
    EXPECT_GE(retried, routers.size()) << Shown(t);
}

// With rotate, the queries do not all start at the dead first server.
TEST(LostQueries, RotateSpreadsTheFirstTriesOverTheServers) {
    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));
    ExpectEveryHopNamed(t);
    const std::vector<Query> dead = Log("PELORIN_LAB_DNS_DEAD_LOG");
    EXPECT_LT(dead.size(), t.hops.size()) << "every query went to the dead server first";
    ExpectWithinBound(t);
}

// ---- Many names, a slow name server -----------------------------------------------------------

// More hops than lookups may be out at once: each answer starts the next queued lookup.
TEST(ManyNames, EveryHopOfALongPathIsNamed) {
    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));
    ExpectEveryHopNamed(t);
}

// At most 16 lookups are out at once: until the first answer comes back (the server holds each
// one PELORIN_LAB_DNS_DELAY_MS), exactly 16 queries reach it.
TEST(ManyNames, SixteenLookupsAtOnceAndNoMore) {
    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));
    ASSERT_GT(t.hops.size(), 20u) << Shown(t);
    const double delay = std::stod(Env("PELORIN_LAB_DNS_DELAY_MS")) / 1000;
    ASSERT_GE(delay, 0.2) << "this suite needs a lab with --dns-delay 200 or more";
    const std::vector<Query> queries = Log();
    ASSERT_FALSE(queries.empty());
    const double first = queries.front().at;
    const auto before = std::count_if(queries.begin(), queries.end(), [&](const Query& q) {
        return q.type == "PTR" && q.at < first + delay * 0.75;
    });
    EXPECT_EQ(before, 16);
}

// ---- Names beyond a silent hop ------------------------------------------------------------------

// A hop's name is asked as soon as its address is known, whatever a lower hop still waits for:
// every name beyond the silent router is asked within the first round of answers, long before
// the silent hop's wait ends.
TEST(SilentHop, NamesBeyondItAreAskedAtOnce) {
    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));
    const std::vector<std::string> routers = Words(Lab("PELORIN_LAB_ROUTERS"));
    ASSERT_EQ(t.hops.size(), routers.size() + 1) << Shown(t);
    const std::vector<Query> queries = Log();
    ASSERT_FALSE(queries.empty());
    const double first = queries.front().at;
    std::size_t asked = 0;
    for (const Query& q : queries) {
        if (q.type == "PTR") {
            ++asked;
            EXPECT_LT(q.at, first + 1.0)
                << q.name << " asked " << q.at - first << " s after the first";
        }
    }
    // Every router but the silent one, and the target.
    EXPECT_EQ(asked, routers.size()) << Shown(t);
    for (const ReportRun::Hop& hop : t.hops) {
        EXPECT_EQ(hop.name.empty(), hop.outcome == "timeout") << "hop " << hop.hop << Shown(t);
    }
    ExpectWithinBound(t);
}

// ---- Several PTR records ------------------------------------------------------------------------

// Router 2's address has two PTR records: the first is shown, as the system resolver does.
TEST(TwoPtr, TheFirstRecordIsTheName) {
    const Traced t = Trace(Lab("PELORIN_LAB_TARGET"));
    ExpectEveryHopNamed(t);
}

// ---- No descriptor left ------------------------------------------------------------------------

// The limit on open files the report runs under (RLIMIT_NOFILE), set in the child.
rlim_t openFiles = 0;
void LimitOpenFiles() {
    const rlimit limit{openFiles, openFiles};
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Under a limit on open files that lets the ICMP socket open but leaves the resolver none, the
// names are not dropped silently: standard error says why once, and the JSON says the same.
// Under every limit, each line has its name or the report says why none was asked.
TEST(NoDescriptor, SaidOnceInsteadOfLinesWithoutNames) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime needs descriptors of its own: with none left it reports errors
    // of its own making, before the resolver ever runs short.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    int said = 0;
    for (openFiles = 3; openFiles <= 24; ++openFiles) {
        const Traced t = Trace(Lab("PELORIN_LAB_TARGET"), {}, &LimitOpenFiles);
        if (t.status == 1 || t.status >= 126 || t.hops.empty()) {
            continue;  // the program could not start, or had no ICMP socket: nothing traced
        }
        const bool allNamed = std::all_of(t.hops.begin(), t.hops.end(),
                                          [](const ReportRun::Hop& h) { return !h.name.empty(); });
        std::size_t times = 0;
        for (std::size_t at = t.err.find("descripteur"); at != std::string::npos;
             at = t.err.find("descripteur", at + 1)) {
            ++times;
        }
        if (allNamed) {
            EXPECT_EQ(times, 0u) << openFiles << " files" << Shown(t);
            EXPECT_TRUE(t.namesFailure.empty()) << openFiles << " files" << Shown(t);
            continue;
        }
        ++said;
        EXPECT_EQ(times, 1u) << openFiles << " files" << Shown(t);
        EXPECT_NE(t.namesFailure.find("plus aucun descripteur de fichier libre"), std::string::npos)
            << openFiles << " files" << Shown(t);
        EXPECT_NE(t.err.find(t.namesFailure), std::string::npos) << Shown(t);
    }
    EXPECT_GT(said, 0) << "no limit left the resolver without a descriptor";
}

}  // namespace
