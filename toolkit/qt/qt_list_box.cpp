#include "toolkit/qt/qt_list_box.h"

#include <QFont>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMetaObject>
#include <QString>
#include <QThread>

namespace Toolkit {

QtListBox::QtListBox(QListWidget& widget) : widget_(&widget) {}

void QtListBox::Detach() {
    const std::lock_guard lock(mutex_);
    widget_ = nullptr;
}

// Call with mutex_ held. The change is posted while the lock is held, so that Detach (on the
// widget's thread) cannot slip in between the check and the post; an event still queued when the
// widget is destroyed is discarded with it.
template <class Change>
void QtListBox::Apply(Change change) {
    if (widget_ == nullptr) {
        throw ListBoxClosed();
    }
    QListWidget* widget = widget_;
    if (QThread::currentThread() == widget->thread()) {
        change(*widget);
        return;
    }
    QMetaObject::invokeMethod(
        widget, [widget, change]() { change(*widget); }, Qt::QueuedConnection);
}

void QtListBox::Clear() {
    const std::lock_guard lock(mutex_);
    Apply([](QListWidget& widget) { widget.clear(); });
    lines_.clear();
    index_ = -1;
}

void QtListBox::SetFontName(const std::string& face) {
    const std::lock_guard lock(mutex_);
    const QString family = QString::fromStdString(face);
    Apply([family](QListWidget& widget) {
        QFont font = widget.font();
        font.setFamily(family);
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
        widget.setFont(font);
    });
}

void QtListBox::AddItem(const std::string& line) {
    const std::lock_guard lock(mutex_);
    const QString text = QString::fromStdString(line);
    Apply([text](QListWidget& widget) { widget.addItem(text); });
    lines_.push_back(line);
}

void QtListBox::SetListIndex(int index) {
    const std::lock_guard lock(mutex_);
    if (index < -1 || index >= static_cast<int>(lines_.size())) {
        throw std::out_of_range("list index out of range");
    }
    Apply([index](QListWidget& widget) {
        // Making a line current tells assistive technology that it has the focus: only where
        // the list has it. Elsewhere the line is selected and shown, and the focus stays put.
        if (index < 0) {
            widget.setCurrentRow(-1);
            widget.clearSelection();
        } else if (widget.hasFocus()) {
            widget.setCurrentRow(index);
        } else if (widget.item(index) != nullptr) {
            widget.selectionModel()->select(widget.model()->index(index, 0),
                                            QItemSelectionModel::ClearAndSelect);
        }
        if (QListWidgetItem* item = widget.item(index)) {
            widget.scrollToItem(item);
        }
    });
    index_ = index;
}

int QtListBox::ListCount() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(lines_.size());
}

std::string QtListBox::List(int index) const {
    const std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(lines_.size())) {
        throw std::out_of_range("list index out of range");
    }
    return lines_[static_cast<std::size_t>(index)];
}

std::vector<std::string> QtListBox::Lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

int QtListBox::ListIndex() const {
    const std::lock_guard lock(mutex_);
    return index_;
}

}  // namespace Toolkit
