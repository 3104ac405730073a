#include "probe/arrival_clock.h"

#include <algorithm>

namespace Pinger {

namespace {

Clock::duration Lead(Clock::time_point now, ArrivalClock::Wall::time_point wall) {
    return std::chrono::duration_cast<Clock::duration>(wall.time_since_epoch()) -
           now.time_since_epoch();
}

}  // namespace

void ArrivalClock::Drained(Clock::time_point now, Wall::time_point wall) {
    drained_ = true;
    drainedAt_ = now;
    offset_ = Lead(now, wall);
}

Clock::time_point ArrivalClock::Arrival(Wall::time_point stamp, Clock::time_point now,
                                        Wall::time_point wall) const {
    const auto stamped = std::chrono::duration_cast<Clock::duration>(stamp.time_since_epoch());
    const Clock::time_point since = drained_ ? drainedAt_ : Clock::time_point::min();
    const auto fits = [&](Clock::time_point at) { return at >= since && at <= now; };
    // The wall clock's lead as it is now, and as it was when the queue was last empty: of the
    // two places that fit, the later. A message read as it comes is placed right whenever the
    // step came; one that waited while the process did not run (stopped, suspended: the wall
    // clock runs on meanwhile, the monotonic one not) is placed right but for a step back
    // shorter than its wait that came after it.
    const Clock::time_point after = Clock::time_point(stamped - Lead(now, wall));
    const Clock::time_point before = Clock::time_point(stamped - offset_);
    if (fits(after) && (!drained_ || !fits(before) || after >= before)) {
        return after;
    }
    if (drained_ && fits(before)) {
        return before;
    }
    return std::clamp(after, std::min(since, now), now);
}

}  // namespace Pinger
