#include "window/trace_command.h"

#include "probe/trace_stop.h"

namespace Pelorin {

namespace {

// Texts, not strings: nothing that allocates may run while the module loads.
constexpr const char* AtRest = "Pelorin.exe";
constexpr const char* Gathering = "Récupération des informations";
constexpr const char* Tracing = "Traceroute en cours";

}  // namespace

KeyAction ActionOf(Key key, const TraceView& view) {
    switch (key) {
        case Key::Enter:
        case Key::F5:
            return view.traceEnabled ? KeyAction::Trace : KeyAction::None;
        case Key::Escape:
            return view.stoppable ? KeyAction::Stop : KeyAction::None;
        case Key::CtrlS:
            return view.saveEnabled ? KeyAction::Save : KeyAction::None;
    }
    return KeyAction::None;
}

FocusAction ActionAt(FocusKey key, Place place) {
    switch (key) {
        case FocusKey::Enter:
            return place == Place::Button ? FocusAction::Press : FocusAction::None;
        case FocusKey::ShiftF1:
            return place == Place::Other ? FocusAction::None : FocusAction::ShowTip;
        case FocusKey::Menu:
            return place == Place::List ? FocusAction::LineMenu : FocusAction::None;
    }
    return FocusAction::None;
}

TraceCommand::TraceCommand(TraceWork& work, TraceFace& face) : work_(work), face_(face) {}

TraceCommand::~TraceCommand() {
    if (stop_) {
        stop_->Request();
    }
}

void TraceCommand::Enter(State state) {
    state_ = state;
    switch (state) {
        case State::Idle:
            view_ = {true, saveable_, AtRest, "", false};
            break;
        case State::Gathering:
            view_ = {false, false, std::string(AtRest) + " : " + Gathering, Gathering, true};
            break;
        case State::Routing:
        case State::Stopping:
            view_ = {false, false, std::string(AtRest) + " : " + Tracing, Tracing,
                     state == State::Routing};
            break;
    }
    face_.Show(view_);
}

void TraceCommand::Trace(const std::string& target) {
    // One trace at a time: the list has a single writer.
    if (state_ != State::Idle) {
        return;
    }
    const std::uint64_t command = ++command_;
    typed_ = target;
    Enter(State::Gathering);
    work_.FindAddress(target, [this, command](Pinger::IpAddress address) {
        if (command == command_) {
            AddressFound(address);
        }
    });
}

void TraceCommand::AddressFound(const Pinger::IpAddress& address) {
    face_.ShowAddress(Pinger::AddressText(address));
    // The last target's name goes; this one's comes with the route.
    face_.ShowName({});
    traced_ = address;
    tracedText_ = typed_;
    stop_ = std::make_shared<Pinger::TraceStop>();
    Enter(State::Routing);
    face_.RouteStarted(tracedText_, Pinger::AddressText(address));
    const std::uint64_t command = command_;
    work_.Route(address, stop_, [this, command](const Pinger::TraceSummary& summary) {
        if (command == command_) {
            RouteEnded(summary);
        }
    });
}

void TraceCommand::Stop() {
    switch (state_) {
        case State::Routing:
            stop_->Request();
            Enter(State::Stopping);
            break;
        case State::Gathering:
            // Nothing was written yet: the lookups' answers are dropped when they come.
            ++command_;
            Enter(State::Idle);
            break;
        default:
            break;
    }
}

void TraceCommand::TargetNamed(const std::string& name) {
    if (ShowsLines()) {
        face_.ShowName(name);
    }
}

void TraceCommand::RouteEnded(const Pinger::TraceSummary& summary) {
    saveable_ = true;
    stopped_ = summary.end == Pinger::TraceEnd::Stopped;
    Enter(State::Idle);
    face_.RouteFinished(summary);
    // A stopped route may have sent nothing yet: its missing socket says nothing.
    if (!summary.namesFailure.empty()) {
        face_.NamesFailed(summary.namesFailure);
    }
    if (summary.end == Pinger::TraceEnd::Stopped) {
        return;
    }
    face_.ShowEnd(summary);
    if (!summary.icmpRefusal.empty()) {
        face_.WarnIcmpRefused(summary.icmpRefusal);
    }
}

}  // namespace Pelorin
