#include "toolkit/abandoned_work.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Toolkit {

namespace {

std::atomic<int> running{0};

}  // namespace

AbandonableWork::AbandonableWork() noexcept {
    running.fetch_add(1, std::memory_order_acq_rel);
}

AbandonableWork::~AbandonableWork() {
    running.fetch_sub(1, std::memory_order_acq_rel);
}

int AbandonableWork::Running() noexcept {
    return running.load(std::memory_order_acquire);
}

int EndWithWorkAbandoned(int status) {
    if (AbandonableWork::Running() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace Toolkit
