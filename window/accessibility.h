#pragma once

class QListWidget;
class QWidget;

namespace Pelorin {

// Accessible interfaces of the project's own, through Qt's accessible factory, where Qt's
// tell a screen reader something untrue or hang it:
// - every line edit, the save dialog's included: Qt 6.4 loops for ever when asked for the word
//   at the end of the text, and reports every attribute run as empty, which makes a reader drop
//   the last character ("localhos"); the line edit of a spin box too;
// - a top-level window of a plain widget (the main window, the statistics window), whose name
//   is its title, is a frame, not a filler;
// - a group box given a name at rest (NameAtRest) is named by its title while it has one, and
//   by that name otherwise, so that a change of title is one change of name.
// Installed once, before the first interface is asked for.
void InstallAccessibleInterfaces();

// The dynamic property that holds a group box's name while it has no title.
inline constexpr char NameAtRest[] = "pelorinNameAtRest";

// Tell assistive technology that the list's row `row` was added, or that all its rows are about
// to go (call it before clearing the list).
void SignalRowAdded(QListWidget& list, int row);
void SignalRowsRemoving(QListWidget& list);
// Tell it that the list's row `row` has the focus.
void SignalLineFocused(QListWidget& list, int row);

// One change of the window's name: its title changed.
void SignalTitleChanged(QWidget& window);

}  // namespace Pelorin
