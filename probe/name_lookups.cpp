#include "probe/name_lookups.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace Pinger {

namespace {

std::atomic<int> threadsRunning{0};

// A thread that found no work waits this long for more before it ends, so that a trace's
// lookups reuse a few threads instead of starting one each.
constexpr std::chrono::milliseconds IdleLinger{200};
// How long lookups wait with every thread busy before one more thread starts.
constexpr std::chrono::milliseconds GrowthStep{1};

}  // namespace

struct NameLookups::Shared {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::pair<std::int32_t, HostAddress>> queued;
    std::vector<std::pair<std::int32_t, std::string>> done;
    int threads = 0;                           // started and not ended
    int idle = 0;                              // of those, waiting for work
    NameLookups::Clock::time_point busySince;  // every thread busy, lookups queued, since then
    bool waiting = false;                      // busySince holds
    int limit;
    bool abandoned = false;
    // Owned here, not by NameLookups: a thread still holding Shared may still signal it.
    int fd;

    explicit Shared(int concurrency)
        : limit(std::max(concurrency, 1)), fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Shared() {
        if (fd >= 0) {
            close(fd);
        }
    }

    void Signal() const {
        if (fd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
        }
    }

    static void Work(const std::shared_ptr<Shared>& self, bool linger) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (linger && self->queued.empty() && !self->abandoned) {
                ++self->idle;
                self->work.wait_for(lock, IdleLinger,
                                    [&] { return !self->queued.empty() || self->abandoned; });
                --self->idle;
            }
            if (self->queued.empty() || self->abandoned) {
                break;
            }
            const auto [hop, address] = self->queued.front();
            self->queued.pop_front();
            lock.unlock();
            std::string name = ResolveAddress(address);
            lock.lock();
            if (!self->abandoned) {
                self->done.emplace_back(hop, std::move(name));
                self->Signal();
            }
        }
        --self->threads;
    }
};

NameLookups::NameLookups(int concurrency) : shared_(std::make_shared<Shared>(concurrency)) {}

NameLookups::~NameLookups() {
    const std::lock_guard lock(shared_->mutex);
    shared_->abandoned = true;
    shared_->queued.clear();
    shared_->work.notify_all();
}

void NameLookups::Start(std::int32_t hop, HostAddress address) {
    std::unique_lock lock(shared_->mutex);
    shared_->queued.emplace_back(hop, address);
    if (shared_->idle > 0) {
        shared_->work.notify_one();
        return;
    }
    if (shared_->threads == 0) {
        lock.unlock();
        AddThread();
        return;
    }
    if (!shared_->waiting) {
        shared_->waiting = true;
        shared_->busySince = Clock::now();
    }
}

void NameLookups::Grow(Clock::time_point now) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->queued.empty() || shared_->idle > 0) {
        shared_->waiting = false;
        return;
    }
    if (!shared_->waiting) {
        shared_->waiting = true;
        shared_->busySince = now;
        return;
    }
    if (shared_->threads >= shared_->limit || now - shared_->busySince < GrowthStep) {
        return;
    }
    shared_->busySince = now;
    lock.unlock();
    AddThread();
}

std::optional<NameLookups::Clock::time_point> NameLookups::NextGrowth() const {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->queued.empty() || shared_->idle > 0 || shared_->threads >= shared_->limit) {
        return std::nullopt;
    }
    return shared_->waiting ? shared_->busySince + GrowthStep : Clock::now();
}

void NameLookups::AddThread() {
    {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->threads;
    }
    ++threadsRunning;
    try {
        std::thread([shared = shared_]() {
            Shared::Work(shared, true);
            --threadsRunning;
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: look it up here rather than lose the name.
        --threadsRunning;
        Shared::Work(shared_, false);
    }
}

std::vector<std::pair<std::int32_t, std::string>> NameLookups::TakeDone() {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->fd >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(shared_->fd, &count, sizeof count);
    }
    return std::exchange(shared_->done, {});
}

int NameLookups::Fd() const {
    return shared_->fd;
}

int NameLookups::ThreadsRunning() {
    return threadsRunning.load();
}

}  // namespace Pinger
