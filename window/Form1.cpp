#include "window/Form1.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeySequence>
#include <QListWidgetItem>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

#include <mutex>
#include <utility>

#include "probe/icmp_access.h"
#include "probe/pinger.h"
#include "probe/trace_line.h"
#include "probe/trace_stop.h"
#include "report/trace_reason.h"
#include "toolkit/qt/qt_program_end.h"
#include "toolkit/qt/qt_save_dialog.h"
#include "ui_Form1.h"
#include "window/accessibility.h"
#include "window/enter_presses.h"
#include "window/plain_tip.h"
#include "window/save_command.h"
#include "window/statistics_window.h"
#include "window/trace_speech.h"

namespace {

constexpr int ClientWidth = 637;   // 9555 twips
constexpr int ClientHeight = 489;  // 7335 twips

const QColor PureGreen(0x00, 0xFF, 0x00);
const QColor LightYellow(0xFF, 0xFF, 0xC0);

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

void SetColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// Each size a window manager picks from, drawn beforehand so that a small one is no blurred
// large one. 256 px stays with the desktop's icon theme: in the window it would cost 0.4 MB.
// Read as PNG and nothing else: left to guess, Qt loads every image plugin it has to ask each.
QIcon WindowIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        QImageReader reader(QStringLiteral(":/pelorin/icons/%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

const QString StatisticsCaption = QStringLiteral("&Statistiques de la cible…");
const QString TargetAddressCaption = QStringLiteral("IP de la machine cible");
const QString TargetNameCaption = QStringLiteral("Nom de la machine cible");

const QString EscapeTip = QStringLiteral("Échap arrête la trace en cours");
const QString LineKeysTip =
    QStringLiteral("Maj+F1 : détail de la ligne ; touche Menu : copier la ligne ou l'adresse");

// How long a line that came while the list has the keyboard waits for a newer one before it
// becomes current: longer than a reader takes to come to a focus change.
constexpr int PendingLineMs = 250;

// The address a line shows, for « Copier l'adresse ».
constexpr int AddressRole = Qt::UserRole;

// Every row as high as a row of plain digits and letters: a character that the list's face
// lacks (U+FFFD) is drawn from a taller face, and would make its row taller than the others.
class EvenRows final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        QStyleOptionViewItem plain(option);
        initStyleOption(&plain, index);
        plain.text = QStringLiteral("0 Ag");
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        size.setHeight(
            style->sizeFromContents(QStyle::CT_ItemViewItem, &plain, QSize(), widget).height());
        return size;
    }
};

}  // namespace

// Hands each line of a route, from the route's thread, to the window's. Once the window is
// gone a line ends the route instead (ListBoxClosed), as the list itself would.
class Form1::LinePoster final : public Pinger::TraceLines {
  public:
    explicit LinePoster(Form1& form) : form_(&form) {}

    void Detach() {
        const std::lock_guard lock(mutex_);
        form_ = nullptr;
    }

    void Line(const Pinger::HopOutcome& outcome) override {
        const std::lock_guard lock(mutex_);
        if (form_ == nullptr) {
            throw Toolkit::ListBoxClosed();
        }
        // Posted under the lock: Detach cannot slip in between; an event still queued when
        // the window goes is discarded with it.
        QMetaObject::invokeMethod(
            form_, [form = form_, outcome]() { form->LineArrived(outcome); }, Qt::QueuedConnection);
    }

    void TargetNamed(const std::string& name) override {
        const std::lock_guard lock(mutex_);
        if (form_ != nullptr) {
            QMetaObject::invokeMethod(
                form_, [form = form_, name]() { form->trace_->TargetNamed(name); },
                Qt::QueuedConnection);
        }
    }

  private:
    std::mutex mutex_;
    Form1* form_;
};

// The trace command's lookup and route, each on a thread of its own.
class Form1::Work final : public Pelorin::TraceWork {
  public:
    explicit Work(Form1& form) : form_(form) {}

    void FindAddress(const std::string& target,
                     std::function<void(Pinger::IpAddress)> done) override {
        form_.calls_.Start([target]() { return Pinger::ResolveTarget(target); }, std::move(done));
    }
    void Route(Pinger::IpAddress target, std::shared_ptr<Pinger::TraceStop> stop,
               std::function<void(Pinger::TraceSummary)> done) override {
        form_.ClearLines();
        form_.outcomes_.clear();
        form_.namesFailure_.clear();
        form_.end_.clear();
        form_.calls_.Start(
            [target, options = form_.NextTraceOptions(), lines = form_.lines_, stop]() {
                return Pinger::TraceRoute(target, options, *lines, stop.get());
            },
            std::move(done));
    }

  private:
    Form1& form_;
};

Form1::Form1(QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::Form1>()),
      calls_(*this),
      work_(std::make_unique<Work>(*this)) {
    Pelorin::InstallAccessibleInterfaces();
    ui_->setupUi(this);
    list_ = std::make_shared<Toolkit::QtListBox>(*ui_->List1);
    lines_ = std::make_shared<LinePoster>(*this);
    trace_ =
        std::make_unique<Pelorin::TraceCommand>(*work_, static_cast<Pelorin::TraceFace&>(*this));
    SetSaveDialog(nullptr);
    SetClock(nullptr);

    // Fixed size, a minimise button and no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    setWindowIcon(WindowIcon());
    ApplySystemColours();
    list_->SetFontName(std::string(Pinger::ListFontName));
    ui_->List1->setItemDelegate(new EvenRows(ui_->List1));
    ui_->List1->setToolTip(LineKeysTip);
    ui_->List1->installEventFilter(this);
    ui_->List1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui_->List1, &QWidget::customContextMenuRequested, this, [this]() {
        if (Pelorin::ActionAt(Pelorin::FocusKey::Menu, Pelorin::Place::List) ==
            Pelorin::FocusAction::LineMenu) {
            ShowLineMenu();
        }
    });
    announcer_ = Pelorin::MakeAnnouncer(*this);
    pendingTimer_ = new QTimer(this);
    pendingTimer_->setSingleShot(true);
    pendingTimer_->setInterval(PendingLineMs);
    connect(pendingTimer_, &QTimer::timeout, this, [this]() { SettlePendingLine(); });

    connect(ui_->CommandTrace, &QPushButton::clicked, this, &Form1::CommandTraceClick);
    connect(ui_->Cmd_IPDNS, &QPushButton::clicked, this, &Form1::CmdIPDNSClick);
    connect(ui_->Cmd_DoPing, &QPushButton::clicked, this, &Form1::CmdDoPingClick);
    connect(ui_->sav, &QPushButton::clicked, this, &Form1::SavClick);
    connect(ui_->exit, &QPushButton::clicked, this, &Form1::ExitClick);
    // Enter in the target box traces, as the button would.
    connect(ui_->TextIP, &QLineEdit::returnPressed, this, [this]() { Press(Pelorin::Key::Enter); });

    InstallShortcuts();
    InstallNetworksChoice();
    // What the labels show comes from the resolver: never read as markup.
    for (QLabel* label : std::initializer_list<QLabel*>{ui_->Label1, ui_->Label3, ui_->Label4}) {
        label->setTextFormat(Qt::PlainText);
    }

    FormLoad();
    ui_->TextIP->setFocus();
}

Form1::~Form1() {
    // A route still running is asked to stop, and ends at its next line (ListBoxClosed)
    // instead of writing here.
    trace_.reset();
    lines_->Detach();
    list_->Detach();
}

namespace {

// The user's configuration folder: $XDG_CONFIG_HOME/Pelorin/pelorin.conf (~/.config/...).
// "networks/ask" keeps the choice; "networks/zone", which the window never writes, names an
// IP-to-AS service of one's own instead of the public one, as --as-zone does.
std::unique_ptr<QSettings> NetworksSetting() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Pelorin"), QStringLiteral("pelorin"));
}

}  // namespace

void Form1::InstallNetworksChoice() {
    networks_ = new QAction(
        QStringLiteral("Chercher le réseau (AS) de chaque saut : envoie l'adresse de chaque "
                       "saut à un service public (asn.cymru.com)"),
        this);
    networks_->setObjectName(QStringLiteral("networksChoice"));
    networks_->setCheckable(true);
    networks_->setChecked(NetworksSetting()->value(QStringLiteral("networks/ask"), false).toBool());
    connect(networks_, &QAction::toggled, this, [](bool on) {
        const auto settings = NetworksSetting();
        settings->setValue(QStringLiteral("networks/ask"), on);
        settings->sync();
    });
    // In the list's context menu (ShowLineMenu), after « Statistiques ».
    ui_->List1->addAction(networks_);
}

Pinger::TraceOptions Form1::NextTraceOptions() const {
    Pinger::TraceOptions options = traceOptions_;
    options.networks = networks_ != nullptr && networks_->isChecked();
    if (options.networks) {
        options.networkZone =
            NetworksSetting()->value(QStringLiteral("networks/zone")).toString().toStdString();
    }
    return options;
}

void Form1::InstallShortcuts() {
    const auto add = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    add(QKeySequence(Qt::Key_Escape), [this]() { Press(Pelorin::Key::Escape); });
    add(QKeySequence(Qt::Key_F5), [this]() { Press(Pelorin::Key::F5); });
    add(QKeySequence(Qt::CTRL | Qt::Key_S), [this]() { Press(Pelorin::Key::CtrlS); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Q), [this]() { ExitClick(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_T), [this]() { OpenStatistics(); });
    add(QKeySequence(Qt::SHIFT | Qt::Key_F1), [this]() {
        if (Pelorin::ActionAt(Pelorin::FocusKey::ShiftF1, PlaceOf(QApplication::focusWidget())) ==
            Pelorin::FocusAction::ShowTip) {
            ShowTipAtFocus();
        }
    });
    Pelorin::PressButtonsOnEnter(*this);
}

Pelorin::Place Form1::PlaceOf(const QWidget* widget) const {
    if (widget == ui_->TextIP) {
        return Pelorin::Place::TargetBox;
    }
    if (widget == ui_->List1) {
        return Pelorin::Place::List;
    }
    if (qobject_cast<const QPushButton*>(widget) != nullptr) {
        return Pelorin::Place::Button;
    }
    return Pelorin::Place::Other;
}

void Form1::OpenStatistics() {
    const std::string target = TargetText();
    if (target.empty()) {
        return;
    }
    auto* window = new Pelorin::StatisticsWindow(target, this);
    window->SetTraceOptions(NextTraceOptions());
    window->show();
    // The keys go where the user now looks: Échap stops these rounds, not the main trace.
    window->raise();
    window->activateWindow();
    window->Start();
}

void Form1::Press(Pelorin::Key key) {
    switch (Pelorin::ActionOf(key, trace_->View())) {
        case Pelorin::KeyAction::Trace:
            CommandTraceClick();
            break;
        case Pelorin::KeyAction::Stop:
            StopTrace();
            break;
        case Pelorin::KeyAction::Save:
            SavClick();
            break;
        case Pelorin::KeyAction::None:
            break;
    }
}

// A result label: its text, the whole of it as tooltip (the label may cut it), and its
// caption with the value for a screen reader.
void Form1::SetResult(QLabel* label, const QString& caption, const std::string& text) {
    const QString shown = FromUtf8(text);
    label->setText(shown);
    label->setToolTip(Pelorin::PlainTip(text));
    label->setAccessibleName(shown.isEmpty() ? caption : caption + QStringLiteral(" : ") + shown);
}

// A line of the route: its text, its tooltip and what a screen reader hears, each set once
// from its outcome; the list selects it without taking the focus.
void Form1::LineArrived(const Pinger::HopOutcome& outcome) {
    if (!trace_->ShowsLines()) {
        return;
    }
    const int row = list_->ListCount();
    list_->AddItem(outcome.line);
    outcomes_.push_back(outcome);
    DescribeLine(row, {});
    Pelorin::SignalRowAdded(*ui_->List1, row);
    if (!ui_->List1->hasFocus()) {
        list_->SetListIndex(row);
        SayLine(row);
        return;
    }
    // In the list the new line is selected and shown at once, and becomes current (a reader
    // says it as the focus moves to it) once no newer line has come for a moment: a reader
    // drops a focus change that another follows at once. A line passed over so is said.
    if (pendingLine_ >= 0) {
        SayLine(pendingLine_);
    }
    pendingLine_ = row;
    QListWidget* list = ui_->List1;
    list->selectionModel()->select(list->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect);
    list->scrollToItem(list->item(row));
    pendingTimer_->start();
}

void Form1::SayLine(int row) {
    if (const QListWidgetItem* item = ui_->List1->item(row)) {
        announcer_->Announce(item->text(), item->data(Qt::AccessibleDescriptionRole).toString());
    }
}

// The line waiting to become current becomes so now; if the list no longer has the keyboard,
// it is selected and said instead.
void Form1::SettlePendingLine() {
    pendingTimer_->stop();
    const int row = std::exchange(pendingLine_, -1);
    if (row < 0 || row >= list_->ListCount()) {
        return;
    }
    const bool inList = ui_->List1->hasFocus();
    list_->SetListIndex(row);
    if (!inList) {
        SayLine(row);
    }
}

void Form1::ClearLines() {
    pendingTimer_->stop();
    pendingLine_ = -1;
    Pelorin::SignalRowsRemoving(*ui_->List1);
    list_->Clear();
}

int Form1::LineAtKeyboard() const {
    const QList<QListWidgetItem*> selected = ui_->List1->selectedItems();
    if (selected.size() == 1) {
        return ui_->List1->row(selected.front());
    }
    return ui_->List1->count() - 1;
}

void Form1::ShowLineTip(int row) {
    QListWidget* list = ui_->List1;
    QListWidgetItem* item = list->item(row);
    if (item == nullptr) {
        return;
    }
    list->scrollToItem(item);
    const QRect rect = list->visualItemRect(item);
    QToolTip::showText(list->viewport()->mapToGlobal(rect.bottomLeft()), item->toolTip(),
                       list->viewport(), rect);
    SayTip(item->text(), item->data(Qt::AccessibleDescriptionRole).toString());
}

// A tooltip shown by a key is said too: Qt signals no tooltip's appearing, so a reader would
// not read it.
void Form1::SayTip(const QString& text, const QString& detail) {
    announcer_->Announce(text, detail);
}

void Form1::ShowTipAtFocus() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == ui_->List1) {
        ShowLineTip(LineAtKeyboard());
        return;
    }
    QString tip;
    QStringList lines;
    if (focus == ui_->TextIP) {
        // The target's address and name, whole: the labels may have to cut them.
        for (const QLabel* label : {ui_->Label3, ui_->Label4}) {
            if (!label->text().isEmpty()) {
                lines.append(label->accessibleName());
            }
        }
        tip = Pelorin::PlainTip(lines.join(QLatin1Char('\n')).toStdString());
    } else if (focus != nullptr) {
        tip = focus->toolTip();
        lines = tip.split(QLatin1Char('\n'));
    }
    if (focus != nullptr && !tip.isEmpty()) {
        QToolTip::showText(focus->mapToGlobal(QPoint(0, focus->height())), tip, focus);
        SayTip(lines.front(), lines.mid(1).join(QLatin1Char('\n')));
    }
}

void Form1::ShowLineMenu() {
    QListWidget* list = ui_->List1;
    const int row = LineAtKeyboard();
    QListWidgetItem* item = list->item(row);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("LineMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* tip = menu->addAction(QStringLiteral("Afficher le détail"), this,
                                   [this, row]() { ShowLineTip(row); });
    tip->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    QAction* line = menu->addAction(QStringLiteral("Copier la ligne"), this, [item]() {
        QGuiApplication::clipboard()->setText(item->text());
    });
    const QString address = item != nullptr ? item->data(AddressRole).toString() : QString();
    QAction* copyAddress = menu->addAction(QStringLiteral("Copier l'adresse"), this, [address]() {
        QGuiApplication::clipboard()->setText(address);
    });
    tip->setEnabled(item != nullptr);
    line->setEnabled(item != nullptr);
    copyAddress->setEnabled(!address.isEmpty());
    menu->addSeparator();
    QAction* statistics = menu->addAction(StatisticsCaption, this, [this]() { OpenStatistics(); });
    statistics->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    statistics->setEnabled(!TargetText().empty());
    menu->addSeparator();
    menu->addAction(networks_);
    const QRect rect = item != nullptr ? list->visualItemRect(item) : list->viewport()->rect();
    menu->popup(
        list->viewport()->mapToGlobal(item != nullptr ? rect.bottomLeft() : rect.topLeft()));
}

// The list: when it takes the keyboard its current line is the latest (or the one the user
// chose), and when it loses it no line stays current, so that only one object says it has the
// focus.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->List1) {
        QListWidget* list = ui_->List1;
        if (event->type() == QEvent::FocusIn && list->count() > 0) {
            list->setCurrentRow(LineAtKeyboard());
            // Qt signals the current line's focus here, before the list's own, and a reader
            // that takes the later one would say the list without its line: the line is
            // signalled again once the list has the focus.
            QTimer::singleShot(0, list, [list]() {
                if (list->hasFocus() && list->currentRow() >= 0) {
                    Pelorin::SignalLineFocused(*list, list->currentRow());
                }
            });
        } else if (event->type() == QEvent::FocusOut) {
            SettlePendingLine();
            list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowTitleChange) {
        Pelorin::SignalTitleChanged(*this);
    }
    QWidget::changeEvent(event);
}

// A line's tooltip and what a screen reader hears: the line as its name; as its description,
// which is returned, only what the line does not say: why it reads "Err!" or "Timeout", then
// what its router said of itself. `icmpRefusal` is the route's, known once it has ended.
std::string Form1::DescribeLine(int row, const std::string& icmpRefusal) {
    const Pinger::HopOutcome& outcome = outcomes_.at(static_cast<std::size_t>(row));
    std::string detail = Pelorin::LineReason(outcome, trace_->TracedAddress(), traceOptions_.wait,
                                             icmpRefusal, trace_->TracedText());
    for (const std::string& said : Pelorin::LineDetails(outcome)) {
        detail += (detail.empty() ? "" : "\n") + said;
    }
    // A line that shows an address and no name: none could be asked, the route said why.
    if (!namesFailure_.empty() && outcome.name.empty() && !outcome.address.IsNone()) {
        detail += (detail.empty() ? "" : "\n") + namesFailure_;
    }
    // The last line says why the route ended there.
    if (!end_.empty() && static_cast<std::size_t>(row) + 1 == outcomes_.size()) {
        detail += (detail.empty() ? "" : "\n") + end_;
    }
    const std::string tip = detail.empty() ? outcome.line : outcome.line + "\n" + detail;
    if (QListWidgetItem* item = ui_->List1->item(row)) {
        item->setToolTip(Pelorin::PlainTip(tip));
        item->setData(Qt::AccessibleDescriptionRole, FromUtf8(detail));
        if (!outcome.address.IsNone()) {
            item->setData(AddressRole, FromUtf8(Pinger::AddressText(outcome.address)));
        }
    }
    return detail;
}

void Form1::SetSaveDialog(Toolkit::SaveDialog* dialog) {
    if (dialog == nullptr) {
        if (!ownDialog_) {
            ownDialog_ = std::make_unique<Toolkit::QtSaveDialog>(this);
        }
        dialog = ownDialog_.get();
    }
    dialog_ = dialog;
}

void Form1::SetClock(const Toolkit::Clock* clock) {
    clock_ = clock != nullptr ? clock : &systemClock_;
}

void Form1::CentreOnScreen() {
    QScreen* screen = this->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

// The colours of the classic system roles, taken from the current palette: window colour =
// Base, window-text colour = WindowText, application workspace = Dark.
void Form1::ApplySystemColours() {
    const QPalette system = palette();
    const QColor window = system.color(QPalette::Base);
    const QColor windowText = system.color(QPalette::WindowText);
    const QColor workspace = system.color(QPalette::Dark);

    SetColour(this, QPalette::Window, workspace);
    setAutoFillBackground(true);
    SetColour(ui_->Frame1, QPalette::Window, workspace);
    SetColour(ui_->Frame1, QPalette::WindowText, windowText);
    ui_->Frame1->setAutoFillBackground(true);
    // The border stays where it is whether the frame has a title or not, and the title is
    // drawn across its top edge: a title shown during a trace moves nothing.
    const QString frame = QStringLiteral(
        "QGroupBox#Frame1 { background-color: %1; border: 1px solid %2; border-radius: 2px;"
        " margin-top: 6px; }"
        "QGroupBox#Frame1::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 8px; padding: 0px 2px; color: %3; background-color: %1; }");
    ui_->Frame1->setStyleSheet(
        frame.arg(workspace.name(), system.color(QPalette::Mid).name(), windowText.name()));

    for (QLabel* label : {ui_->Label2, ui_->Label5, ui_->Label6}) {
        SetColour(label, QPalette::WindowText, window);
    }
    for (QLabel* label : {ui_->Label3, ui_->Label4}) {
        SetColour(label, QPalette::Window, window);
        SetColour(label, QPalette::WindowText, windowText);
        label->setAutoFillBackground(true);
    }
    SetColour(ui_->Label7, QPalette::WindowText, LightYellow);

    SetColour(ui_->List1, QPalette::Base, windowText);
    SetColour(ui_->List1, QPalette::Text, PureGreen);
    // The list shows that it has the keyboard by its border, also while it is empty (the style
    // shows it only around a current line). Same width either way: nothing moves.
    ui_->List1->setStyleSheet(
        QStringLiteral(
            "QListWidget#List1 { border: 2px solid %1; background-color: %2; color: %3; }"
            " QListWidget#List1:focus { border-color: %4; }")
            .arg(system.color(QPalette::Mid).name(), windowText.name(), PureGreen.name(),
                 system.color(QPalette::Highlight).name()));
}

std::string Form1::TargetText() const {
    return ui_->TextIP->text().toStdString();
}

void Form1::FormLoad() {
    ui_->sav->setEnabled(false);
}

// The trace: the target box is read once, at the click, and its text resolved once; the labels,
// every probe and the stop test all use that one address.
void Form1::CommandTraceClick() {
    if (ui_->CommandTrace->isEnabled()) {
        trace_->Trace(TargetText());
    }
}

void Form1::StopTrace() {
    trace_->Stop();
}

void Form1::Show(const Pelorin::TraceView& view) {
    // A button that has the keyboard and goes disabled would hand it on to the next Tab stop,
    // a test command outside the window. The target box takes it: there Enter traces again,
    // and a reader says the trace as it runs.
    const QWidget* focus = QApplication::focusWidget();
    if ((focus == ui_->CommandTrace && !view.traceEnabled) ||
        (focus == ui_->sav && !view.saveEnabled)) {
        ui_->TextIP->setFocus(Qt::OtherFocusReason);
    }
    ui_->CommandTrace->setEnabled(view.traceEnabled);
    ui_->sav->setEnabled(view.saveEnabled);
    // A screen reader names the frame by its title (« Machine cible » without one): one change.
    ui_->Frame1->setTitle(FromUtf8(view.frameTitle));
    ui_->Frame1->setToolTip(view.stoppable ? EscapeTip : QString());
    ui_->List1->setToolTip(view.stoppable ? EscapeTip + u'\n' + LineKeysTip : LineKeysTip);
    // A tooltip about Escape that is still on screen goes with what it spoke of.
    if (!view.stoppable && QToolTip::isVisible() && QToolTip::text().startsWith(EscapeTip)) {
        QToolTip::hideText();
    }
    setWindowTitle(FromUtf8(view.title));
}

void Form1::ShowAddress(const std::string& dotted) {
    SetResult(ui_->Label3, TargetAddressCaption, dotted);
}

void Form1::ShowName(const std::string& name) {
    SetResult(ui_->Label4, TargetNameCaption, name);
}

void Form1::ShowEnd(const Pinger::TraceSummary& summary) {
    end_ = Pelorin::EndReason(summary, traceOptions_.wait);
    if (!end_.empty() && !outcomes_.empty()) {
        DescribeLine(static_cast<int>(outcomes_.size()) - 1, summary.icmpRefusal);
    }
}

void Form1::WarnIcmpRefused(const std::string& reason) {
    for (int row = 0; row < static_cast<int>(outcomes_.size()); ++row) {
        DescribeLine(row, reason);
    }
    ShowWarning(FromUtf8(Pinger::IcmpPermissionHint(reason)));
}

void Form1::RouteStarted(const std::string& target, const std::string& dotted) {
    announcer_->Announce(FromUtf8(Pelorin::StartSpeech(target, dotted)), {});
}

void Form1::RouteFinished(const Pinger::TraceSummary& summary) {
    SettlePendingLine();
    announcer_->Announce(FromUtf8(Pelorin::EndSpeech(summary)), {});
}

void Form1::NamesFailed(const std::string& reason) {
    namesFailure_ = reason;
    for (int row = 0; row < static_cast<int>(outcomes_.size()); ++row) {
        DescribeLine(row, {});
    }
}

void Form1::CmdIPDNSClick() {
    setWindowTitle(QStringLiteral("Récupération des informations"));
    calls_.Start([target = TargetText()]() { return Pinger::TargetIP(target); },
                 [this](const std::string& address) {
                     SetResult(ui_->Label3, TargetAddressCaption, address);
                     calls_.Start([target = TargetText()]() { return Pinger::TargetName(target); },
                                  [this](const std::string& name) {
                                      SetResult(ui_->Label4, TargetNameCaption, name);
                                      setWindowTitle(QStringLiteral("Form de test du Ordalune"));
                                  });
                 });
}

void Form1::CmdDoPingClick() {
    setWindowTitle(QStringLiteral("Ping en cours"));
    calls_.Start([target = TargetText()]() { return Pinger::PingTarget(target); },
                 [this](const std::string& result) {
                     ui_->Label1->setText(FromUtf8(result));
                     setWindowTitle(QStringLiteral("Form de test du Ordalune"));
                 });
}

void Form1::SavClick() {
    const Pelorin::SaveRequest request{TargetText(), ui_->Label4->text().toStdString(),
                                       list_->Lines(), trace_->LastRouteStopped()};
    if (const auto message = Pelorin::SaveReport(*dialog_, *clock_, request)) {
        ShowWarning(FromUtf8(*message));
    }
}

void Form1::ExitClick() {
    close();
}

// "Quitter" and the title bar's close button alike end the program, also during a trace.
void Form1::closeEvent(QCloseEvent* event) {
    event->accept();
    Toolkit::EndProgram();
}

// Window-modal and not blocking: the window keeps running, and a test finds the box among the
// window's children.
void Form1::ShowWarning(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pelorin"), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
