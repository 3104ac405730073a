#pragma once

#include "toolkit/event_pump.h"

namespace Toolkit {

class QtEventPump final : public EventPump {
  public:
    void DoEvents() override;
};

}  // namespace Toolkit
