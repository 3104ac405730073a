#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "probe/pinger.h"
#include "toolkit/clock.h"
#include "toolkit/qt/qt_background_calls.h"
#include "toolkit/qt/qt_list_box.h"
#include "toolkit/save_dialog.h"

class QCloseEvent;
class QLabel;

namespace Ui {
class Form1;
}

// The main window: the target box, the trace list, the address and name of the target, and the
// commands. Every lookup and probe runs on a thread of its own (Toolkit::BackgroundCalls); the
// handlers here only read the controls, set titles and captions, and enable or disable buttons,
// so the window keeps painting, moving and answering "Quitter" while the network is slow.
//
// Keys: Escape stops a running trace, F5 traces, Ctrl+S saves, Ctrl+Q quits.
class Form1 final : public QWidget {
    Q_OBJECT

  public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // Seams for the save command. Not owned; nullptr restores the default (the Qt file
    // chooser, the system clock).
    void SetSaveDialog(Toolkit::SaveDialog* dialog);
    void SetClock(const Toolkit::Clock* clock);

    // List1 as the probe writes it.
    const Toolkit::QtListBox& ListBox() const { return *list_; }

    // A command is still waiting for a lookup or a probe.
    bool Busy() const { return calls_.Pending() > 0; }

    // Centres the window on its screen's available area.
    void CentreOnScreen();

    // The command handlers, one per event.
    void FormLoad();
    void CommandTraceClick();
    void CmdIPDNSClick();
    void CmdDoPingClick();
    void SavClick();
    void ExitClick();
    // Escape: stops the running trace; the lines so far stay and can be saved.
    void StopTrace();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Where the trace command stands. Gathering: the target's lookups; Routing: the route;
    // Stopping: a stop was asked, the route has not ended yet.
    enum class TraceState { Idle, Gathering, Routing, Stopping };

    void ApplySystemColours();
    void DescribeControls();
    void InstallShortcuts();
    void SetResult(QLabel* label, const QString& caption, const std::string& text);
    void LinesAdded(int first, int last);
    void FinishTrace();
    std::string TargetText() const;
    void SetProgressTitles(const QString& title, const QString& frameTitle);
    void TraceLookUpName(const Pinger::IpAddress& address, std::uint64_t command);
    void TraceRun(const Pinger::IpAddress& address);
    void TraceEnd(const Pinger::TraceSummary& summary);
    void ShowWarning(const QString& text);

    std::unique_ptr<Ui::Form1> ui_;  // the controls of Form1.ui
    std::shared_ptr<Toolkit::QtListBox> list_;
    std::unique_ptr<Toolkit::SaveDialog> ownDialog_;
    Toolkit::SaveDialog* dialog_;
    Toolkit::SystemClock systemClock_;
    const Toolkit::Clock* clock_;
    std::shared_ptr<Pinger::TraceStop> stop_;  // the running trace's, or the last one's
    TraceState state_ = TraceState::Idle;
    // Bumped when a trace is dropped while its lookups still run: their answers then go.
    std::uint64_t command_ = 0;
    Pinger::IpAddress tracedAddress_;
    bool traced_ = false;  // a trace has come to its end: its listing may be saved
    const Pinger::TraceOptions traceOptions_{};
    Toolkit::BackgroundCalls calls_;
};
