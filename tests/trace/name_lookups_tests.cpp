// The trace's reverse lookups with a resolver of the test's own: how many run at once, that a
// trace's lookups share a thread when they come one after another, that a queued lookup never
// waits for an idle thread's linger, and that a stop ends the system network's wait at once.

#include "probe/name_lookups.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "probe/limits.h"
#include "probe/system_trace_network.h"
#include "probe/trace_stop.h"
#include "toolkit/abandoned_work.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The fake resolver: names "nK" for address K, counting callers; it blocks while `held`.
struct Resolver {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    int running = 0;
    int mostRunning = 0;
    std::set<std::thread::id> threads;
};
Resolver resolver;

std::string FakeResolve(Pinger::HostAddress address) {
    std::unique_lock lock(resolver.mutex);
    ++resolver.running;
    resolver.mostRunning = std::max(resolver.mostRunning, resolver.running);
    resolver.threads.insert(std::this_thread::get_id());
    resolver.released.wait(lock, [] { return !resolver.held; });
    --resolver.running;
    return "n" + std::to_string(address);
}

void Hold(bool held) {
    {
        const std::lock_guard lock(resolver.mutex);
        if (held) {
            resolver.mostRunning = 0;
        }
        resolver.held = held;
        resolver.threads.clear();
    }
    resolver.released.notify_all();
}

// Waits for `count` answers in all, at most `bound`.
std::vector<std::pair<std::int32_t, std::string>> TakeAll(Pinger::NameLookups& lookups,
                                                          std::size_t count,
                                                          std::chrono::milliseconds bound) {
    std::vector<std::pair<std::int32_t, std::string>> done;
    const auto until = Clock::now() + bound;
    while (done.size() < count && Clock::now() < until) {
        pollfd readable{lookups.Fd(), POLLIN, 0};
        poll(&readable, 1, 10);
        for (auto& answer : lookups.TakeDone()) {
            done.push_back(std::move(answer));
        }
    }
    return done;
}

int RunningNow() {
    const std::lock_guard lock(resolver.mutex);
    return resolver.running;
}

TEST(NameLookups, AtMostTheLimitRunAtOnceAndEveryOneIsAnswered) {
    Hold(true);
    Pinger::NameLookups lookups(Pinger::MaxLookupsAtOnce, FakeResolve);
    for (std::int32_t key = 1; key <= 40; ++key) {
        lookups.Start(key, key);
    }
    // The first starts at once; once they have waited, the limit's threads all start together.
    ASSERT_TRUE(lookups.NextGrowth());
    lookups.Grow(*lookups.NextGrowth());
    EXPECT_FALSE(lookups.NextGrowth()) << "every thread is there";
    const auto until = Clock::now() + 5s;
    while (RunningNow() < Pinger::MaxLookupsAtOnce && Clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(RunningNow(), Pinger::MaxLookupsAtOnce);
    Hold(false);
    const auto done = TakeAll(lookups, 40, 5s);
    ASSERT_EQ(done.size(), 40U);
    std::set<std::int32_t> keys;
    for (const auto& [key, name] : done) {
        EXPECT_EQ(name, "n" + std::to_string(key));
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 40U);
    EXPECT_LE(resolver.mostRunning, Pinger::MaxLookupsAtOnce);
}

TEST(NameLookups, OneLookupAfterAnotherSharesOneThreadWithoutWaitingForItsLinger) {
    Hold(false);
    Pinger::NameLookups lookups(Pinger::MaxLookupsAtOnce, FakeResolve);
    for (std::int32_t key = 1; key <= 30; ++key) {
        const auto asked = Clock::now();
        lookups.Start(key, key);
        ASSERT_EQ(TakeAll(lookups, 1, 5s).size(), 1U) << key;
        // A thread idle since the last answer takes it at once, well within its 200 ms linger.
        EXPECT_LT(Clock::now() - asked, 150ms) << key;
    }
    const std::lock_guard lock(resolver.mutex);
    EXPECT_EQ(resolver.threads.size(), 1U);
}

TEST(NameLookups, AbandonedLookupsHoldTheProgramsEndOnlyWhileTheyRun) {
    Hold(true);
    {
        Pinger::NameLookups lookups(2, FakeResolve);
        lookups.Start(1, 1);
        const auto until = Clock::now() + 5s;
        while (RunningNow() < 1 && Clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_GE(Toolkit::AbandonableWork::Running(), 1);
    }
    Hold(false);
    const auto until = Clock::now() + 5s;
    while (Toolkit::AbandonableWork::Running() > 0 && Clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(Toolkit::AbandonableWork::Running(), 0);
}

TEST(SystemTraceNetwork, AStopEndsItsWaitAtOnce) {
    // No target: no socket, only the lookups and the stop are watched.
    Pinger::TraceStop stop;
    Pinger::SystemTraceNetwork network(0, &stop);
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(50ms);
        stop.Request();
    });
    const auto from = Clock::now();
    network.Wait(from + 10s);
    const auto took = Clock::now() - from;
    stopper.join();
    EXPECT_TRUE(network.Stopped());
    EXPECT_LT(took, 5s);
    EXPECT_GE(took, 50ms);
}

}  // namespace
