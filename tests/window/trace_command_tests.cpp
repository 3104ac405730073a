// The trace command's states, buttons, titles and keys, over a fake trace: no X, lab or root.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe/trace_stop.h"
#include "window/trace_command.h"
#include "window/trace_speech.h"

namespace {

using Pelorin::Key;
using Pelorin::KeyAction;
using Pelorin::TraceCommand;
using Pelorin::TraceView;
using State = TraceCommand::State;

// Lookups and routes that answer only when the test says so.
class FakeWork final : public Pelorin::TraceWork {
  public:
    std::vector<std::string> targets;
    std::function<void(Pinger::IpAddress)> address;
    std::function<void(Pinger::TraceSummary)> route;
    std::shared_ptr<Pinger::TraceStop> stop;
    Pinger::HostAddress routed = 0;

    void FindAddress(const std::string& target,
                     std::function<void(Pinger::IpAddress)> done) override {
        targets.push_back(target);
        address = std::move(done);
    }
    void Route(Pinger::IpAddress target, std::shared_ptr<Pinger::TraceStop> s,
               std::function<void(Pinger::TraceSummary)> done) override {
        routed = target.Host();
        stop = std::move(s);
        route = std::move(done);
    }
};

class FakeFace final : public Pelorin::TraceFace {
  public:
    std::vector<TraceView> shown;
    std::string address, name;
    std::vector<std::string> warnings;   // the reason of each
    std::vector<Pinger::TraceEnd> ends;  // of each route shown to its end
    void Show(const TraceView& view) override { shown.push_back(view); }
    void ShowAddress(const std::string& dotted) override { address = dotted; }
    void ShowName(const std::string& n) override { name = n; }
    void ShowEnd(const Pinger::TraceSummary& summary) override { ends.push_back(summary.end); }
    void WarnIcmpRefused(const std::string& reason) override { warnings.push_back(reason); }
    void RouteStarted(const std::string& target, const std::string& dotted) override {
        said.push_back("start " + target + " " + dotted);
    }
    void RouteFinished(const Pinger::TraceSummary& summary) override {
        said.push_back("end " + std::to_string(static_cast<int>(summary.end)));
    }
    std::vector<std::string> said;
};

constexpr Pinger::HostAddress Target = 0x0301'12C6;  // 198.18.1.3

const TraceView AtRest{true, false, "Pelorin.exe", "", false};
const TraceView AtRestSaveable{true, true, "Pelorin.exe", "", false};
const TraceView Gathering{false, false, "Pelorin.exe : Récupération des informations",
                          "Récupération des informations", true};
const TraceView Routing{false, false, "Pelorin.exe : Traceroute en cours", "Traceroute en cours",
                        true};
const TraceView Stopping{false, false, "Pelorin.exe : Traceroute en cours", "Traceroute en cours",
                         false};

constexpr const char* Refusal = "socket ICMP refusé";

Pinger::TraceSummary Ended(Pinger::TraceEnd end, bool refused) {
    Pinger::TraceSummary summary;
    summary.end = end;
    summary.icmpRefusal = refused ? Refusal : "";
    return summary;
}

// The events a test can play: the user's and the work's.
enum class Event {
    Trace,
    Escape,
    AddressFound,
    NameFound,
    Reached,
    ErrorLine,
    StoppedEnd,
    LateAddress,  // an answer of a lookup dropped by Escape
};

struct Step {
    Event event;
    State state;
    TraceView view;
};

struct Case {
    const char* name;
    bool refused;  // no ICMP socket could be opened
    std::vector<Step> steps;
    int warnings;
    bool stopAsked;
};

class Fixture {
  public:
    FakeWork work;
    FakeFace face;
    std::unique_ptr<TraceCommand> command = std::make_unique<TraceCommand>(work, face);
    std::function<void(Pinger::IpAddress)> droppedAddress;
    bool refused = false;

    void Play(Event event) {
        switch (event) {
            case Event::Trace:
                command->Trace("cible.pelorin.lab");
                break;
            case Event::Escape:
                // What a lookup still out will answer later.
                droppedAddress = work.address;
                command->Stop();
                break;
            case Event::AddressFound:
                work.address(Target);
                break;
            case Event::NameFound:
                // The route's own lookup of the target's name.
                command->TargetNamed("cible.pelorin.lab");
                break;
            case Event::Reached:
                work.route(Ended(Pinger::TraceEnd::Reached, refused));
                break;
            case Event::ErrorLine:
                work.route(Ended(Pinger::TraceEnd::ErrorLine, refused));
                break;
            case Event::StoppedEnd:
                work.route(Ended(Pinger::TraceEnd::Stopped, refused));
                break;
            case Event::LateAddress:
                droppedAddress(Target);
                break;
        }
    }
};

class TraceCommandTable : public testing::TestWithParam<Case> {};

TEST_P(TraceCommandTable, StatesButtonsAndTitles) {
    const Case& c = GetParam();
    Fixture f;
    f.refused = c.refused;
    EXPECT_EQ(f.command->View(), AtRest);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const std::size_t before = f.face.shown.size();
        f.Play(step.event);
        EXPECT_EQ(f.command->Current(), step.state);
        EXPECT_EQ(f.command->View(), step.view);
        // The window is told of every change, and shows what the command holds.
        if (f.face.shown.size() > before) {
            EXPECT_EQ(f.face.shown.back(), step.view);
        }
    }
    EXPECT_EQ(f.face.warnings,
              std::vector<std::string>(static_cast<std::size_t>(c.warnings), Refusal));
    // Every route that came to its end says how; a stopped one says nothing.
    std::vector<Pinger::TraceEnd> ended;
    for (const Step& step : c.steps) {
        if (step.event == Event::Reached || step.event == Event::ErrorLine) {
            ended.push_back(step.event == Event::Reached ? Pinger::TraceEnd::Reached
                                                         : Pinger::TraceEnd::ErrorLine);
        }
    }
    EXPECT_EQ(f.face.ends, ended);
    EXPECT_EQ(f.work.stop && f.work.stop->Requested(), c.stopAsked);
}

// The target text goes to the lookup as typed; the label and the route get its answer, and the
// name label the route's answer.
TEST(TraceCommand, TheLabelsAndTheRouteGetTheOneAddress) {
    Fixture f;
    f.command->Trace(" 198.18.1.3 ");
    ASSERT_EQ(f.work.targets, std::vector<std::string>{" 198.18.1.3 "});
    f.face.name = "ancienne.pelorin.lab";
    f.work.address(Target);
    EXPECT_EQ(f.face.address, "198.18.1.3");
    // The route starts at once and names the target itself: the last trace's name goes.
    EXPECT_EQ(f.command->Current(), State::Routing);
    EXPECT_EQ(f.face.name, "");
    EXPECT_EQ(f.work.routed, Target);
    EXPECT_EQ(f.command->TracedAddress(), Target);
    f.command->TargetNamed("cible.pelorin.lab");
    EXPECT_EQ(f.face.name, "cible.pelorin.lab");
    // A second trace while one runs is refused: the list has one writer.
    f.command->Trace("autre");
    EXPECT_EQ(f.work.targets.size(), 1U);
}

// Lines are shown while the route runs, and none once a stop was asked: a line the route
// finished just before it saw the stop is not added after it.
TEST(TraceCommand, ShowsLinesOnlyWhileTheRouteRuns) {
    Fixture f;
    EXPECT_FALSE(f.command->ShowsLines());
    f.Play(Event::Trace);
    EXPECT_FALSE(f.command->ShowsLines());
    f.Play(Event::AddressFound);
    EXPECT_TRUE(f.command->ShowsLines());
    f.Play(Event::NameFound);
    f.Play(Event::Escape);
    EXPECT_FALSE(f.command->ShowsLines());
    // Nor the target's name.
    f.command->TargetNamed("tard.pelorin.lab");
    EXPECT_EQ(f.face.name, "cible.pelorin.lab");
    f.Play(Event::StoppedEnd);
    EXPECT_FALSE(f.command->ShowsLines());
}

// The save marks a stopped route's listing as partial: the last route that ended says which,
// and a stop during the lookups leaves the previous route's word.
TEST(TraceCommand, KnowsWhetherTheLastRouteWasStopped) {
    Fixture f;
    const auto route = [&f](Event end) {
        f.Play(Event::Trace);
        f.Play(Event::AddressFound);
        f.Play(Event::NameFound);
        if (end == Event::StoppedEnd) {
            f.Play(Event::Escape);
        }
        f.Play(end);
    };
    EXPECT_FALSE(f.command->LastRouteStopped());
    route(Event::StoppedEnd);
    EXPECT_TRUE(f.command->LastRouteStopped());
    f.Play(Event::Trace);
    f.Play(Event::Escape);
    EXPECT_TRUE(f.command->LastRouteStopped());
    route(Event::Reached);
    EXPECT_FALSE(f.command->LastRouteStopped());
    route(Event::ErrorLine);
    EXPECT_FALSE(f.command->LastRouteStopped());
}

// A window that goes while its route runs asks the route to stop: nothing is left to show
// its lines. One that goes at rest has nothing to stop.
TEST(TraceCommand, GoingAsksARunningRouteToStop) {
    Fixture f;
    f.Play(Event::Trace);
    f.Play(Event::AddressFound);
    f.Play(Event::NameFound);
    ASSERT_TRUE(f.work.stop);
    const std::shared_ptr<Pinger::TraceStop> stop = f.work.stop;
    EXPECT_FALSE(stop->Requested());
    f.command.reset();
    EXPECT_TRUE(stop->Requested());
}

const std::vector<Case> kCases = {
    {"TraceToItsEnd",
     false,
     {{Event::Trace, State::Gathering, Gathering},
      {Event::AddressFound, State::Routing, Routing},
      {Event::NameFound, State::Routing, Routing},
      {Event::Reached, State::Idle, AtRestSaveable}},
     0,
     false},
    {"EscapeDuringTheAddressLookupDropsItsAnswers",
     false,
     {{Event::Trace, State::Gathering, Gathering},
      {Event::Escape, State::Idle, AtRest},
      {Event::LateAddress, State::Idle, AtRest}},
     0,
     false},
    {"EscapeBeforeTheTargetIsNamedStopsTheRoute",
     false,
     {{Event::Trace, State::Gathering, Gathering},
      {Event::AddressFound, State::Routing, Routing},
      {Event::Escape, State::Stopping, Stopping},
      {Event::NameFound, State::Stopping, Stopping},
      {Event::StoppedEnd, State::Idle, AtRestSaveable}},
     0,
     true},
    {"EscapeDuringTheRouteWaitsForItsEnd",
     false,
     {{Event::Trace, State::Gathering, Gathering},
      {Event::AddressFound, State::Routing, Routing},
      {Event::NameFound, State::Routing, Routing},
      {Event::Escape, State::Stopping, Stopping},
      {Event::Escape, State::Stopping, Stopping},
      {Event::Trace, State::Stopping, Stopping},
      {Event::StoppedEnd, State::Idle, AtRestSaveable}},
     0,
     true},
    {"AStoppedTraceKeepsSaveAsADroppedOneLeavesIt",
     false,
     {{Event::Trace, State::Gathering, Gathering},
      {Event::AddressFound, State::Routing, Routing},
      {Event::NameFound, State::Routing, Routing},
      {Event::Reached, State::Idle, AtRestSaveable},
      {Event::Trace, State::Gathering, Gathering},
      {Event::Escape, State::Idle, AtRestSaveable},
      {Event::LateAddress, State::Idle, AtRestSaveable}},
     0,
     false},
    {"EscapeAtRestDoesNothing", false, {{Event::Escape, State::Idle, AtRest}}, 0, false},
    {"NoIcmpSocketWarnsOnceTheRouteEnds",
     true,
     {{Event::Trace, State::Gathering, Gathering},
      {Event::AddressFound, State::Routing, Routing},
      {Event::NameFound, State::Routing, Routing},
      {Event::ErrorLine, State::Idle, AtRestSaveable}},
     1,
     false},
    {"NoIcmpSocketButStoppedBeforeAnyLineWarnsNot",
     true,
     {{Event::Trace, State::Gathering, Gathering},
      {Event::AddressFound, State::Routing, Routing},
      {Event::NameFound, State::Routing, Routing},
      {Event::Escape, State::Stopping, Stopping},
      {Event::StoppedEnd, State::Idle, AtRestSaveable}},
     0,
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TraceCommandTable, testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The keys: Enter and F5 trace and Ctrl+S saves only while their button is enabled; Escape
// stops only while something runs.
TEST(TraceCommandKeys, FollowTheView) {
    const struct {
        const char* view_name;
        TraceView view;
        KeyAction enter, f5, escape, ctrlS;
    } rows[] = {
        {"at rest", AtRest, KeyAction::Trace, KeyAction::Trace, KeyAction::None, KeyAction::None},
        {"at rest after a trace", AtRestSaveable, KeyAction::Trace, KeyAction::Trace,
         KeyAction::None, KeyAction::Save},
        {"gathering", Gathering, KeyAction::None, KeyAction::None, KeyAction::Stop,
         KeyAction::None},
        {"routing", Routing, KeyAction::None, KeyAction::None, KeyAction::Stop, KeyAction::None},
        {"stopping", Stopping, KeyAction::None, KeyAction::None, KeyAction::None, KeyAction::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.view_name);
        EXPECT_EQ(Pelorin::ActionOf(Key::Enter, row.view), row.enter);
        EXPECT_EQ(Pelorin::ActionOf(Key::F5, row.view), row.f5);
        EXPECT_EQ(Pelorin::ActionOf(Key::Escape, row.view), row.escape);
        EXPECT_EQ(Pelorin::ActionOf(Key::CtrlS, row.view), row.ctrlS);
    }
}

// What a screen reader is told besides the lines: the route's start once, with the target as
// typed and its address, and its end once; nothing for a command dropped before its route.
TEST(TraceCommand, SaysTheStartAndTheEndOfEachRouteOnce) {
    Fixture f;
    f.Play(Event::Trace);
    f.Play(Event::Escape);
    f.Play(Event::LateAddress);
    EXPECT_TRUE(f.face.said.empty());
    f.Play(Event::Trace);
    EXPECT_TRUE(f.face.said.empty());
    f.Play(Event::AddressFound);
    EXPECT_EQ(f.face.said, std::vector<std::string>{"start cible.pelorin.lab 198.18.1.3"});
    f.Play(Event::Escape);
    f.Play(Event::Escape);
    f.Play(Event::StoppedEnd);
    const std::string stopped =
        "end " + std::to_string(static_cast<int>(Pinger::TraceEnd::Stopped));
    EXPECT_EQ(f.face.said,
              (std::vector<std::string>{"start cible.pelorin.lab 198.18.1.3", stopped}));
}

// How each end is said: the hops counted, the error's hop and who reported it.
TEST(TraceSpeech, EachEnd) {
    const auto hops = [](int count, Pinger::IpAddress reporter = {}) {
        std::vector<Pinger::HopOutcome> lines(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            lines[static_cast<std::size_t>(i)].hop = i + 1;
        }
        if (count > 0) {
            lines.back().reporter = reporter;
        }
        return lines;
    };
    const auto summary = [](Pinger::TraceEnd end, std::vector<Pinger::HopOutcome> lines) {
        Pinger::TraceSummary s;
        s.end = end;
        s.hops = std::move(lines);
        return s;
    };
    using Pinger::TraceEnd;
    const struct {
        Pinger::TraceSummary summary;
        std::string said;
    } rows[] = {
        {summary(TraceEnd::Reached, hops(1)), "Cible atteinte en 1 saut"},
        {summary(TraceEnd::Reached, hops(4)), "Cible atteinte en 4 sauts"},
        {summary(TraceEnd::MaxHops, hops(50)), "Cible non atteinte en 50 sauts"},
        {summary(TraceEnd::Stopped, hops(0)), "Trace arrêtée avant le premier saut"},
        {summary(TraceEnd::MaxHops, hops(0)), "Cible non atteinte en 0 saut"},
        {summary(TraceEnd::Stopped, hops(3)), "Trace arrêtée après 3 sauts"},
        {summary(TraceEnd::ErrorLine, hops(2, Target)),
         "Trace terminée sur une erreur au saut 2, signalée par 198.18.1.3"},
        {summary(TraceEnd::ErrorLine, hops(1)), "Trace terminée sur une erreur au saut 1"},
        {summary(TraceEnd::ReachedLate, hops(5)),
         "Cible atteinte en 5 sauts, mais après l'attente"},
        {summary(TraceEnd::Loop, hops(7)),
         "Trace terminée sur une boucle de routage après 7 sauts"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Pelorin::EndSpeech(row.summary), row.said);
    }
    EXPECT_EQ(Pelorin::StartSpeech("r.lab", "198.18.1.3"), "Trace vers r.lab, adresse 198.18.1.3");
    EXPECT_EQ(Pelorin::StartSpeech("198.18.1.3", "198.18.1.3"), "Trace vers 198.18.1.3");
}

// The keys that act where the keyboard is: Enter presses a button (in the box it is the trace
// key above), Shift+F1 shows the tooltip wherever a control has one to show, the menu key
// opens the line menu in the list only.
TEST(FocusKeys, FollowThePlace) {
    using Pelorin::FocusAction;
    using Pelorin::FocusKey;
    using Pelorin::Place;
    const struct {
        Place place;
        FocusAction enter, shiftF1, menu;
    } rows[] = {
        {Place::TargetBox, FocusAction::None, FocusAction::ShowTip, FocusAction::None},
        {Place::List, FocusAction::None, FocusAction::ShowTip, FocusAction::LineMenu},
        {Place::Button, FocusAction::Press, FocusAction::ShowTip, FocusAction::None},
        {Place::Other, FocusAction::None, FocusAction::None, FocusAction::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.place));
        EXPECT_EQ(Pelorin::ActionAt(FocusKey::Enter, row.place), row.enter);
        EXPECT_EQ(Pelorin::ActionAt(FocusKey::ShiftF1, row.place), row.shiftF1);
        EXPECT_EQ(Pelorin::ActionAt(FocusKey::Menu, row.place), row.menu);
    }
}

}  // namespace
