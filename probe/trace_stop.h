#pragma once

#include <atomic>

namespace Pinger {

// Asks a running trace to stop, from any thread. The trace waits on Fd() beside its socket, so
// a request ends its wait at once; it then adds no more lines.
class TraceStop {
  public:
    TraceStop();
    ~TraceStop();
    TraceStop(const TraceStop&) = delete;
    TraceStop& operator=(const TraceStop&) = delete;

    void Request() noexcept;
    bool Requested() const noexcept { return requested_.load(std::memory_order_acquire); }
    // Readable once a stop was requested; -1 where no descriptor could be had.
    int Fd() const noexcept { return fd_; }

  private:
    std::atomic<bool> requested_{false};
    int fd_;
};

}  // namespace Pinger
