#pragma once

#include <chrono>

#include "toolkit/clock.h"

namespace TestSupport {

// A clock stopped at one moment, by default Monday 19 August 2002, 14:05:09 UTC.
class FixedClock final : public Toolkit::Clock {
  public:
    FixedClock() = default;
    explicit FixedClock(std::chrono::system_clock::time_point moment) : moment_(moment) {}
    std::chrono::system_clock::time_point Now() const override { return moment_; }

  private:
    std::chrono::system_clock::time_point moment_ =
        std::chrono::sys_days(std::chrono::year(2002) / std::chrono::August / 19) +
        std::chrono::hours(14) + std::chrono::minutes(5) + std::chrono::seconds(9);
};

}  // namespace TestSupport
