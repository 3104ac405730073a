#pragma once

#include <chrono>

namespace Toolkit {

// The moment a report is dated with; replaceable so that tests fix it.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() const = 0;
};

class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point Now() const override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace Toolkit
