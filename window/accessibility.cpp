#include "window/accessibility.h"

#include <QAccessibleWidget>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QVariant>

#include <mutex>

#include "window/accessible_text.h"

namespace Pelorin {

namespace {

// The text of a line edit as a reader asks for it, for whichever object shows that line edit.
class LineEditText : public QAccessibleTextInterface {
  public:
    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index == 0 && Edit()->hasSelectedText()) {
            *start = Edit()->selectionStart();
            *end = Edit()->selectionEnd();
        }
    }
    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) {
            Edit()->deselect();
        }
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) {
            Edit()->setSelection(start, end - start);
        }
    }
    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return Shown().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(Shown().size()); }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        return Give(TextBeforeOffset(Shown(), offset, boundary), start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        return Give(TextAfterOffset(Shown(), offset, boundary), start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                         int* end) const override {
        return Give(TextAtOffset(Shown(), offset, boundary), start, end);
    }
    // A line edit's text has one look: one run over the whole of it.
    QString attributes(int offset, int* start, int* end) const override {
        const int length = characterCount();
        if (offset < 0 || offset > length) {
            *start = *end = -1;
        } else {
            *start = 0;
            *end = length;
        }
        return {};
    }
    // Where a character is drawn, from the caret, whose place Qt knows with the scrolling.
    QRect characterRect(int offset) const override {
        const QString shown = Edit()->displayText();
        if (offset < 0 || offset >= shown.size()) {
            return {};
        }
        const QFontMetrics metrics(Edit()->font());
        const QRect caret = Edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int x = caret.center().x() + metrics.horizontalAdvance(shown.left(offset)) -
                      metrics.horizontalAdvance(shown.left(Edit()->cursorPosition()));
        const QRect local(x, caret.top(), metrics.horizontalAdvance(shown.mid(offset, 1)),
                          caret.height());
        return QRect(Edit()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int /*end*/) override { Edit()->setCursorPosition(start); }

  protected:
    virtual QLineEdit* Edit() const = 0;
    // What a reader may hear: nothing of a password.
    QString Shown() const {
        return Edit()->echoMode() == QLineEdit::Normal ? Edit()->text() : QString();
    }

  private:
    static QString Give(const TextPiece& piece, int* start, int* end) {
        *start = piece.start;
        *end = piece.end;
        return piece.text;
    }
};

class AccessibleLineEdit final : public QAccessibleWidget,
                                 public LineEditText,
                                 public QAccessibleEditableTextInterface {
  public:
    explicit AccessibleLineEdit(QLineEdit* edit)
        : QAccessibleWidget(edit, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        switch (type) {
            case QAccessible::TextInterface:
                return static_cast<QAccessibleTextInterface*>(this);
            case QAccessible::EditableTextInterface:
                return static_cast<QAccessibleEditableTextInterface*>(this);
            default:
                return QAccessibleWidget::interface_cast(type);
        }
    }

    QString text(QAccessible::Text t) const override {
        QString text;
        if (t == QAccessible::Value) {
            text = Shown();
        }
        if (text.isEmpty()) {
            text = QAccessibleWidget::text(t);
        }
        if (text.isEmpty() && t == QAccessible::Description) {
            text = Edit()->placeholderText();
        }
        return text;
    }
    using LineEditText::text;

    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        Edit()->setText(text);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (Edit()->isReadOnly()) {
            state.readOnly = true;
        } else {
            state.editable = true;
        }
        if (Edit()->echoMode() != QLineEdit::Normal) {
            state.passwordEdit = true;
        }
        state.selectableText = true;
        return state;
    }

    // QAccessibleEditableTextInterface
    void deleteText(int start, int end) override {
        Edit()->setText(Edit()->text().remove(start, end - start));
    }
    void insertText(int offset, const QString& text) override {
        Edit()->setText(Edit()->text().insert(offset, text));
    }
    void replaceText(int start, int end, const QString& text) override {
        Edit()->setText(Edit()->text().replace(start, end - start, text));
    }

  private:
    QLineEdit* Edit() const override { return static_cast<QLineEdit*>(widget()); }
};

// A spin box: its value and steps as Qt gives them, and the text of its line edit through the
// project's own text interface (Qt's hangs on the word at the end, as a line edit's does).
class AccessibleSpinBox final : public QAccessibleWidget,
                                public LineEditText,
                                public QAccessibleValueInterface {
  public:
    explicit AccessibleSpinBox(QSpinBox* box) : QAccessibleWidget(box, QAccessible::SpinBox) {
        addControllingSignal(QStringLiteral("valueChanged(int)"));
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        switch (type) {
            case QAccessible::TextInterface:
                return static_cast<QAccessibleTextInterface*>(this);
            case QAccessible::ValueInterface:
                return static_cast<QAccessibleValueInterface*>(this);
            default:
                return QAccessibleWidget::interface_cast(type);
        }
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return Box()->text();
        }
        return QAccessibleWidget::text(t);
    }
    using LineEditText::text;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = !Box()->isReadOnly();
        state.readOnly = Box()->isReadOnly();
        state.selectableText = true;
        return state;
    }

    QStringList actionNames() const override {
        return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == increaseAction()) {
            Box()->stepUp();
        } else if (name == decreaseAction()) {
            Box()->stepDown();
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

    // QAccessibleValueInterface
    QVariant currentValue() const override { return Box()->value(); }
    void setCurrentValue(const QVariant& value) override { Box()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return Box()->maximum(); }
    QVariant minimumValue() const override { return Box()->minimum(); }
    QVariant minimumStepSize() const override { return Box()->singleStep(); }

  private:
    QSpinBox* Box() const { return static_cast<QSpinBox*>(widget()); }
    QLineEdit* Edit() const override { return Box()->findChild<QLineEdit*>(); }
};

class AccessibleWindow final : public QAccessibleWidget {
  public:
    explicit AccessibleWindow(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
};

class AccessibleFrame final : public QAccessibleWidget {
  public:
    explicit AccessibleFrame(QGroupBox* frame) : QAccessibleWidget(frame, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const auto* frame = static_cast<const QGroupBox*>(widget());
            return frame->title().isEmpty() ? frame->property(NameAtRest).toString()
                                            : frame->title();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* Factory(const QString& key, QObject* object) {
    if (key == QLatin1String("QLineEdit")) {
        if (auto* edit = qobject_cast<QLineEdit*>(object)) {
            return new AccessibleLineEdit(edit);
        }
    }
    if (key == QLatin1String("QSpinBox")) {
        if (auto* box = qobject_cast<QSpinBox*>(object);
            box != nullptr && box->findChild<QLineEdit*>() != nullptr) {
            return new AccessibleSpinBox(box);
        }
    }
    // Reached for a window of a class that no interface was found for on the way down from it
    // (a dialog's is, a plain widget's is not).
    if (key == QLatin1String("QWidget")) {
        if (auto* window = qobject_cast<QWidget*>(object);
            window != nullptr && window->isWindow()) {
            return new AccessibleWindow(window);
        }
    }
    if (key == QLatin1String("QGroupBox") && object->property(NameAtRest).isValid()) {
        return new AccessibleFrame(static_cast<QGroupBox*>(object));
    }
    return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(Factory); });
}

void SignalRowAdded(QListWidget& list, int row) {
    if (QAccessible::isActive()) {
        QAccessibleEvent added(&list, QAccessible::ObjectCreated);
        added.setChild(row);
        QAccessible::updateAccessibility(&added);
    }
}

void SignalLineFocused(QListWidget& list, int row) {
    if (QAccessible::isActive()) {
        QAccessibleEvent focused(&list, QAccessible::Focus);
        focused.setChild(row);
        QAccessible::updateAccessibility(&focused);
    }
}

void SignalRowsRemoving(QListWidget& list) {
    if (!QAccessible::isActive()) {
        return;
    }
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&list);
    if (face == nullptr) {
        return;
    }
    for (int row = list.count() - 1; row >= 0; --row) {
        if (QAccessibleInterface* line = face->child(row)) {
            QAccessibleEvent removed(line, QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&removed);
        }
    }
}

void SignalTitleChanged(QWidget& window) {
    if (QAccessible::isActive()) {
        QAccessibleEvent renamed(&window, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
}

}  // namespace Pelorin
