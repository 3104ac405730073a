#include "probe/name_lookups.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "probe/pinger.h"
#include "toolkit/abandoned_work.h"

namespace Pinger {

namespace {

// A thread that found no work waits this long for more before it ends, so that a trace's
// lookups reuse a few threads instead of starting one each.
constexpr std::chrono::milliseconds IdleLinger{200};

}  // namespace

struct NameLookups::Shared {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::pair<std::int32_t, IpAddress>> queued;
    std::vector<std::pair<std::int32_t, std::string>> done;
    int threads = 0;     // started and not ended
    int idle = 0;        // of those, waiting for work and not yet handed any
    int handedOver = 0;  // lookups handed to waiting threads that have not left the wait
    int limit;
    Resolve resolve;
    bool abandoned = false;
    // Owned here, not by NameLookups: a thread still holding Shared may still signal it.
    int fd;

    Shared(int concurrency, Resolve r)
        : limit(std::max(concurrency, 1)),
          resolve(r != nullptr ? r : ResolveIpAddress),
          fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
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
                // Whichever thread leaves the wait takes a count that Start already took off.
                if (self->handedOver > 0) {
                    --self->handedOver;
                } else {
                    --self->idle;
                }
            }
            if (self->queued.empty() || self->abandoned) {
                break;
            }
            const auto [key, address] = self->queued.front();
            self->queued.pop_front();
            lock.unlock();
            std::string name = self->resolve(address);
            lock.lock();
            if (!self->abandoned) {
                self->done.emplace_back(key, std::move(name));
                self->Signal();
            }
        }
        --self->threads;
    }
};

NameLookups::NameLookups(int concurrency, Resolve resolve)
    : shared_(std::make_shared<Shared>(concurrency, resolve)) {}

NameLookups::~NameLookups() {
    const std::lock_guard lock(shared_->mutex);
    shared_->abandoned = true;
    shared_->queued.clear();
    shared_->work.notify_all();
}

void NameLookups::Start(std::int32_t key, const IpAddress& address) {
    std::unique_lock lock(shared_->mutex);
    shared_->queued.emplace_back(key, address);
    if (shared_->idle > 0) {
        // Counted off here, not when it wakes: a second lookup right after this one must not
        // count on the same thread.
        --shared_->idle;
        ++shared_->handedOver;
        shared_->work.notify_one();
        return;
    }
    if (shared_->threads < shared_->limit) {
        lock.unlock();
        AddThread();
    }
}

void NameLookups::AddThread() {
    {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->threads;
    }
    try {
        auto held = std::make_unique<Toolkit::AbandonableWork>();
        std::thread([shared = shared_, held = std::move(held)]() mutable {
            Shared::Work(shared, true);
            shared.reset();
            held.reset();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: look it up here rather than lose the name.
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

}  // namespace Pinger
