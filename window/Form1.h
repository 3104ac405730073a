#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "probe/pinger.h"
#include "toolkit/clock.h"
#include "toolkit/qt/qt_background_calls.h"
#include "toolkit/qt/qt_list_box.h"
#include "toolkit/save_dialog.h"
#include "window/announcer.h"
#include "window/trace_command.h"

class QAction;
class QCloseEvent;
class QLabel;
class QTimer;

namespace Ui {
class Form1;
}

// The main window: the target box, the trace list, the address and name of the target, and the
// commands. Every lookup and probe runs on a thread of its own (Toolkit::BackgroundCalls); the
// handlers here only read the controls, set titles and captions, and enable or disable buttons,
// so the window keeps painting, moving and answering "Quitter" while the network is slow.
//
// Keys: Escape stops a running trace, F5 traces, Ctrl+S saves, Ctrl+T opens the statistics,
// Ctrl+Q quits; where the keyboard is, Enter presses a button, Shift+F1 shows the tooltip and the
// menu key the line's menu.
class Form1 final : public QWidget, private Pelorin::TraceFace {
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

    const Pelorin::TraceCommand& Trace() const { return *trace_; }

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
    // Shift+F1: the tooltip of what has the keyboard, where it is (in the list, the current
    // line's; in the target box, the target's address and name).
    void ShowTipAtFocus();
    // The menu key in the list: the current line's menu (its tooltip, copy the line, copy its
    // address).
    void ShowLineMenu();
    // Ctrl+T and the list's context menu: the « Statistiques » window for the target in the
    // box, rounds beside the single trace. Nothing without a target.
    void OpenStatistics();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class LinePoster;
    class Work;

    void ApplySystemColours();
    void InstallShortcuts();
    void Press(Pelorin::Key key);
    // Where the keyboard is, for the keys that act there.
    Pelorin::Place PlaceOf(const QWidget* widget) const;
    void SetResult(QLabel* label, const QString& caption, const std::string& text);
    void LineArrived(const Pinger::HopOutcome& outcome);
    void ClearLines();
    // The list's current line: the selected one, else the last.
    int LineAtKeyboard() const;
    void ShowLineTip(int row);
    void SayTip(const QString& text, const QString& detail);
    void SayLine(int row);
    void SettlePendingLine();
    std::string DescribeLine(int row, const std::string& icmpRefusal);
    std::string TargetText() const;
    void ShowWarning(const QString& text);
    void InstallNetworksChoice();
    // The options of the next trace: the window's, and each hop's network when chosen.
    Pinger::TraceOptions NextTraceOptions() const;

    // Pelorin::TraceFace
    void Show(const Pelorin::TraceView& view) override;
    void ShowAddress(const std::string& dotted) override;
    void ShowName(const std::string& name) override;
    void ShowEnd(const Pinger::TraceSummary& summary) override;
    void WarnIcmpRefused(const std::string& reason) override;
    void RouteStarted(const std::string& target, const std::string& dotted) override;
    void RouteFinished(const Pinger::TraceSummary& summary) override;
    void NamesFailed(const std::string& reason) override;

    std::unique_ptr<Ui::Form1> ui_;  // the controls of Form1.ui
    std::shared_ptr<Toolkit::QtListBox> list_;
    std::shared_ptr<LinePoster> lines_;         // the route's lines, handed to this thread
    std::vector<Pinger::HopOutcome> outcomes_;  // the lines List1 shows, in order
    std::string namesFailure_;  // why the route's names could not be asked; empty: they could
    std::string end_;  // why the route ended at its last line, when the lines do not say it
    std::unique_ptr<Toolkit::SaveDialog> ownDialog_;
    Toolkit::SaveDialog* dialog_;
    Toolkit::SystemClock systemClock_;
    const Toolkit::Clock* clock_;
    const Pinger::TraceOptions traceOptions_{};
    // « Chercher le réseau (AS) de chaque saut », in the list's context menu: off until the
    // user turns it on, kept in the user's configuration folder (NetworksSetting).
    QAction* networks_ = nullptr;
    Toolkit::BackgroundCalls calls_;
    std::unique_ptr<Work> work_;
    std::unique_ptr<Pelorin::Announcer> announcer_;
    QTimer* pendingTimer_ = nullptr;  // makes pendingLine_ current
    int pendingLine_ = -1;  // a line come while the list has the keyboard, not yet current
    // Last: it goes first, asking a route still running to stop.
    std::unique_ptr<Pelorin::TraceCommand> trace_;
};
