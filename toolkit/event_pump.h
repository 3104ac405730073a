#pragma once

namespace Toolkit {

// Lets pending window events run, then returns. A window whose work runs on its own thread
// has nothing to pump: NoEvents serves it and the tests.
class EventPump {
  public:
    virtual ~EventPump() = default;
    virtual void DoEvents() = 0;
};

class NoEvents final : public EventPump {
  public:
    void DoEvents() override {}
};

}  // namespace Toolkit
