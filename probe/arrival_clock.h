#pragma once

// The kernel stamps each message with when it reached the host on the wall clock, which can be
// stepped (an NTP correction, a resume after suspend); the trace reasons on the monotonic
// clock. A message's distance back from the moment it is read carries over from one clock to
// the other, unless the wall clock was stepped while it waited: then the stamp is in the wall
// clock's time before the step or after it, and only one of the two places its arrival where
// it can lie, after the queue was last found empty and before it was read. Where both do, the
// later one.

#include <chrono>

#include "probe/clock.h"

namespace Pinger {

class ArrivalClock {
  public:
    using Wall = std::chrono::system_clock;

    // The queue was found empty at `now` (`wall` on the wall clock).
    void Drained(Clock::time_point now, Wall::time_point wall);
    // When a message stamped `stamp` and read at `now` (`wall`) arrived, on the monotonic
    // clock: never before the queue was last found empty, never after `now`.
    Clock::time_point Arrival(Wall::time_point stamp, Clock::time_point now,
                              Wall::time_point wall) const;

  private:
    bool drained_ = false;
    Clock::time_point drainedAt_;
    Clock::duration offset_{};  // the wall clock's lead on the monotonic one when drained
};

}  // namespace Pinger
