#include "probe/trace_stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace Pinger {

TraceStop::TraceStop() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TraceStop::~TraceStop() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

void TraceStop::Request() noexcept {
    requested_.store(true, std::memory_order_release);
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
    }
}

}  // namespace Pinger
