#pragma once

// Work that nobody waits for: a thread still blocked in a system call (a name lookup, a probe)
// when its owner has gone. One count for the whole process, and one rule for its end.

namespace Toolkit {

// Held by such a thread for as long as it runs.
class AbandonableWork {
  public:
    AbandonableWork() noexcept;
    ~AbandonableWork();
    AbandonableWork(const AbandonableWork&) = delete;
    AbandonableWork& operator=(const AbandonableWork&) = delete;

    // Threads of the whole process that hold one now.
    static int Running() noexcept;
};

// What the program returns from main. While such work runs, the process ends here and now with
// `status`, its output flushed, without running destructors that the work may still depend on.
// Otherwise returns `status`.
int EndWithWorkAbandoned(int status);

}  // namespace Toolkit
