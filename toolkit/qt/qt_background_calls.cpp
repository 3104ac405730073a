#include "toolkit/qt/qt_background_calls.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "toolkit/abandoned_work.h"

namespace Toolkit {

namespace {

std::atomic<int> threadsRunning{0};

}  // namespace

// Shared by the owner and its threads; outlives whichever ends last.
struct BackgroundCalls::Link {
    std::mutex mutex;
    QObject* receiver;  // null once the owner is gone
    int pending = 0;    // touched on the receiver's thread only

    explicit Link(QObject* r) : receiver(r) {}

    // Posting under the lock: the owner's destructor cannot clear the receiver between the
    // check and the post, and an event still queued when the receiver is destroyed goes with it.
    void Deliver(const std::shared_ptr<Link>& self, std::function<void()> then) {
        const std::lock_guard lock(mutex);
        if (receiver == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            receiver,
            [self, then = std::move(then)]() {
                --self->pending;
                then();
            },
            Qt::QueuedConnection);
    }
};

BackgroundCalls::BackgroundCalls(QObject& receiver) : link_(std::make_shared<Link>(&receiver)) {}

BackgroundCalls::~BackgroundCalls() {
    const std::lock_guard lock(link_->mutex);
    link_->receiver = nullptr;
}

int BackgroundCalls::Pending() const {
    return link_->pending;
}

int BackgroundCalls::ThreadsRunning() {
    return threadsRunning.load();
}

void BackgroundCalls::Launch(std::function<std::function<void()>()> job) {
    ++link_->pending;
    ++threadsRunning;
    auto held = std::make_shared<AbandonableWork>();
    auto body = [link = link_, held](std::function<std::function<void()>()> work) mutable {
        {
            std::function<void()> then;
            try {
                then = work();
            } catch (...) {
                // Only an allocation can fail here; the result is lost, the window goes on.
            }
            work = nullptr;
            if (then) {
                link->Deliver(link, std::move(then));
            }
        }
        // Last: once nothing is held the program may end without waiting for this thread.
        --threadsRunning;
        held.reset();
    };
    try {
        std::thread(body, job).detach();
    } catch (const std::system_error&) {
        // No thread to be had: run the call here rather than lose the command.
        held.reset();
        body(std::move(job));
    }
}

}  // namespace Toolkit
