#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "probe/pinger.h"

namespace Pinger {
class TraceStop;
}

namespace Pelorin {

// What the trace command lets the user do and what the titles say.
struct TraceView {
    bool traceEnabled = true;
    bool saveEnabled = false;
    std::string title = "Pelorin.exe";
    std::string frameTitle;
    // Escape stops something: a lookup or a route is running.
    bool stoppable = false;
    bool operator==(const TraceView&) const = default;
};

// The window's keys and what each does in a given view: Enter (in the target box) and F5 trace
// and Ctrl+S saves only while their button is enabled; Escape stops whatever is running.
enum class Key { Enter, F5, Escape, CtrlS };
enum class KeyAction { None, Trace, Stop, Save };
KeyAction ActionOf(Key key, const TraceView& view);

// The keys that act where the keyboard is: Enter on a button presses it, as Space does (Enter in
// the target box is Key::Enter); Shift+F1 shows the tooltip of what has the keyboard (in the
// list the current line's, in the target box the target's address and name); the menu key (or
// Shift+F10) opens the current line's menu in the list, the target box keeping its own.
enum class FocusKey { Enter, ShiftF1, Menu };
enum class Place { TargetBox, List, Button, Other };
enum class FocusAction { None, Press, ShowTip, LineMenu };
FocusAction ActionAt(FocusKey key, Place place);

// The lookup and the route that a trace chains. Each hands its result to `done` later, on the
// command's thread, or never when the work was abandoned. The route looks up the target's name
// itself and hands it to TraceCommand::TargetNamed as soon as it is known.
class TraceWork {
  public:
    virtual ~TraceWork() = default;
    virtual void FindAddress(const std::string& target,
                             std::function<void(Pinger::IpAddress)> done) = 0;
    virtual void Route(Pinger::IpAddress target, std::shared_ptr<Pinger::TraceStop> stop,
                       std::function<void(Pinger::TraceSummary)> done) = 0;
};

// What the command makes the window show.
class TraceFace {
  public:
    virtual ~TraceFace() = default;
    virtual void Show(const TraceView& view) = 0;
    virtual void ShowAddress(const std::string& dotted) = 0;
    virtual void ShowName(const std::string& name) = 0;
    // A route came to its end (not stopped): how, for what the lines do not say alone (a loop,
    // a target that answered late).
    virtual void ShowEnd(const Pinger::TraceSummary& summary) = 0;
    // A route ran without any ICMP socket: `reason` says why, as the system gave it.
    virtual void WarnIcmpRefused(const std::string& reason) = 0;
    // The route sets out to `dotted`, the target typed as `target`; later it ends as `summary`
    // says (not for a command dropped before its route).
    virtual void RouteStarted(const std::string& target, const std::string& dotted) = 0;
    virtual void RouteFinished(const Pinger::TraceSummary& summary) = 0;
    // The route's names could not be looked up: `reason` says why, in French.
    virtual void NamesFailed(const std::string& /*reason*/) {}
};

// The trace command: the target read once and resolved once, then the route, which also names
// the target, with the buttons and titles of each step. Escape during the lookup drops the
// command at once;
// during the route it asks the route to stop and waits for its end, so that no second trace
// can write the list before this one has stopped.
class TraceCommand {
  public:
    enum class State { Idle, Gathering, Routing, Stopping };

    TraceCommand(TraceWork& work, TraceFace& face);
    // A route still running is asked to stop: nothing is left to show its lines.
    ~TraceCommand();
    TraceCommand(const TraceCommand&) = delete;
    TraceCommand& operator=(const TraceCommand&) = delete;

    // The trace button, F5 and Enter: a trace of `target`, when the trace button is enabled.
    void Trace(const std::string& target);
    // Escape; nothing outside a trace.
    void Stop();
    // The route's answer for the target's name: the one the label, the last line and the saved
    // report show. Shown while the route's lines are.
    void TargetNamed(const std::string& name);

    State Current() const { return state_; }
    // A line the route hands out is shown: not once a stop was asked, when the lines so far
    // stay and nothing more is added.
    bool ShowsLines() const { return state_ == State::Routing; }
    const TraceView& View() const { return view_; }
    // The address the current or last route traces, and its target as typed.
    Pinger::IpAddress TracedAddress() const { return traced_; }
    const std::string& TracedText() const { return tracedText_; }
    // The last route that came to its end was stopped before it: its listing is partial.
    bool LastRouteStopped() const { return stopped_; }

  private:
    void Enter(State state);
    void AddressFound(const Pinger::IpAddress& address);
    void RouteEnded(const Pinger::TraceSummary& summary);

    TraceWork& work_;
    TraceFace& face_;
    State state_ = State::Idle;
    TraceView view_;
    // Bumped when a command is dropped while its lookup still runs: its answer then goes.
    std::uint64_t command_ = 0;
    std::shared_ptr<Pinger::TraceStop> stop_;
    Pinger::IpAddress traced_;
    std::string tracedText_;
    std::string typed_;      // the target of the command under way
    bool saveable_ = false;  // a route has come to its end: its listing may be saved
    bool stopped_ = false;
};

}  // namespace Pelorin
