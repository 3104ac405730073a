#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/list_box.h"

class QListWidget;

namespace Toolkit {

// Raised by the writing calls once the list's window is gone, so that a trace still running on
// another thread stops at its next line instead of writing into nothing.
class ListBoxClosed : public std::runtime_error {
  public:
    ListBoxClosed() : std::runtime_error("list box closed") {}
};

// A QListWidget as the probe sees it. The writing calls may come from any thread: the lines are
// kept here, so that a reader sees at once what was written, and the widget follows on its own
// thread, in call order.
class QtListBox final : public ListBox {
  public:
    explicit QtListBox(QListWidget& widget);
    QtListBox(const QtListBox&) = delete;
    QtListBox& operator=(const QtListBox&) = delete;

    // Cuts the link to the widget. Call it on the widget's thread before the widget goes.
    void Detach();

    void Clear() override;
    // The face by name with a fixed-pitch fallback, so that the trace columns line up where
    // that face is missing.
    void SetFontName(const std::string& face) override;
    void AddItem(const std::string& line) override;
    void SetListIndex(int index) override;
    int ListCount() const override;
    std::string List(int index) const override;

    std::vector<std::string> Lines() const;
    int ListIndex() const;

  private:
    template <class Change>
    void Apply(Change change);

    mutable std::mutex mutex_;
    QListWidget* widget_;
    std::vector<std::string> lines_;
    int index_ = -1;
};

}  // namespace Toolkit
