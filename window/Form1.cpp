// FORM1-READY
#include "window/Form1.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QCloseEvent>
#include <QColor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QShortcut>
#include <QTextDocument>

#include "probe/icmp_access.h"
#include "probe/pinger.h"
#include "probe/trace_line.h"
#include "probe/trace_stop.h"
#include "toolkit/qt/qt_program_end.h"
#include "toolkit/qt/qt_save_dialog.h"
#include "ui_Form1.h"
#include "window/save_command.h"
#include "window/trace_reason.h"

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

const QString Gathering = QStringLiteral("Récupération des informations");
const QString Tracing = QStringLiteral("Traceroute en cours");
const QString AtRest = QStringLiteral("Pelorin.exe");
const QString TargetAddressCaption = QStringLiteral("IP de la machine cible");
const QString TargetNameCaption = QStringLiteral("Nom de la machine cible");

// A tooltip that shows its text as it is: Qt would read one that looks like markup as rich
// text, and a name comes from the resolver, that is from anyone.
QString PlainTip(const std::string& text) {
    return text.empty() ? QString() : Qt::convertFromPlainText(FromUtf8(text), Qt::WhiteSpacePre);
}

// A list line's tooltip: the whole line (the list may cut it), then why it reads as it does.
QString LineTip(const std::string& line, const std::string& reason) {
    return PlainTip(reason.empty() ? line : line + "\n" + reason);
}

// The status column of a trace line, without its padding.
std::string StatusOf(const std::string& line) {
    std::string status =
        line.substr(std::min(line.size(), Pinger::HopColumnWidth), Pinger::StatusColumnWidth);
    status.erase(status.find_last_not_of(' ') + 1);
    return status;
}

}  // namespace

Form1::Form1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::Form1>()), calls_(*this) {
    ui_->setupUi(this);
    list_ = std::make_shared<Toolkit::QtListBox>(*ui_->List1);
    SetSaveDialog(nullptr);
    SetClock(nullptr);

    // Fixed size, a minimise button and no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    ApplySystemColours();
    list_->SetFontName(std::string(Pinger::ListFontName));

    connect(ui_->CommandTrace, &QPushButton::clicked, this, &Form1::CommandTraceClick);
    connect(ui_->Cmd_IPDNS, &QPushButton::clicked, this, &Form1::CmdIPDNSClick);
    connect(ui_->Cmd_DoPing, &QPushButton::clicked, this, &Form1::CmdDoPingClick);
    connect(ui_->sav, &QPushButton::clicked, this, &Form1::SavClick);
    connect(ui_->exit, &QPushButton::clicked, this, &Form1::ExitClick);
    // Enter in the target box traces, as the button would.
    connect(ui_->TextIP, &QLineEdit::returnPressed, this, [this]() {
        if (ui_->CommandTrace->isEnabled()) {
            CommandTraceClick();
        }
    });

    // Each line as the widget gets it: its tooltip, and word to assistive technology.
    connect(ui_->List1->model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { LinesAdded(first, last); });
    DescribeControls();
    InstallShortcuts();
    // What the labels show comes from the resolver: never read as markup.
    for (QLabel* label : {ui_->Label1, ui_->Label3, ui_->Label4}) {
        label->setTextFormat(Qt::PlainText);
    }

    FormLoad();
    ui_->TextIP->setFocus();
}

Form1::~Form1() {
    if (stop_) {
        stop_->Request();
    }
    // A trace still running ends at its next line (ListBoxClosed) instead of writing here.
    list_->Detach();
}

// What a screen reader says of each control. The result labels are named as they change.
void Form1::DescribeControls() {
    const struct {
        QWidget* control;
        const char* name;
        const char* description;
    } controls[] = {
        {ui_->List1, "Route vers la cible",
         "Un saut par ligne : numéro, temps aller-retour ou état, adresse et nom du routeur"},
        {ui_->Label2, "IP / nom de domaine cible", "Légende de la zone de saisie de la cible"},
        {ui_->TextIP, "IP / nom de domaine cible",
         "Nom d'hôte ou adresse IPv4 à tracer ; Entrée ou F5 lance la trace"},
        {ui_->CommandTrace, "Traceroute",
         "Trace la route vers la cible (F5) ; Échap arrête la trace en cours"},
        {ui_->Frame1, "Machine cible",
         "Adresse et nom de la machine cible ; le titre dit où en est la trace"},
        {ui_->Label5, "IP de la machine cible", "Légende de l'adresse IP de la cible"},
        {ui_->Label6, "Nom de la machine cible", "Légende du nom de la cible"},
        {ui_->Label3, "IP de la machine cible", "Adresse IPv4 de la cible, une fois résolue"},
        {ui_->Label4, "Nom de la machine cible",
         "Nom de la cible donné par la résolution inverse de son adresse"},
        {ui_->sav, "Sauvegarder",
         "Enregistre le rapport de la dernière trace dans un fichier texte (Ctrl+S)"},
        {ui_->exit, "Quitter", "Ferme Pelorin (Ctrl+Q)"},
        {ui_->Label7, "Mention de l'auteur", nullptr},
        {ui_->Cmd_DoPing, "Pinger", "Commande de test : un ping de la cible"},
        {ui_->Cmd_IPDNS, "IP et DNS", "Commande de test : adresse et nom de la cible"},
        {ui_->Label1, "Résultat du ping", "Résultat de la commande de test Pinger"},
    };
    for (const auto& c : controls) {
        c.control->setAccessibleName(QString::fromUtf8(c.name));
        // The credit says itself.
        c.control->setAccessibleDescription(
            c.description != nullptr ? QString::fromUtf8(c.description) : ui_->Label7->text());
    }
}

void Form1::InstallShortcuts() {
    const auto add = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    add(QKeySequence(Qt::Key_Escape), [this]() { StopTrace(); });
    add(QKeySequence(Qt::Key_F5), [this]() {
        if (ui_->CommandTrace->isEnabled()) {
            CommandTraceClick();
        }
    });
    add(QKeySequence(Qt::CTRL | Qt::Key_S), [this]() {
        if (ui_->sav->isEnabled()) {
            SavClick();
        }
    });
    add(QKeySequence(Qt::CTRL | Qt::Key_Q), [this]() { ExitClick(); });
}

// A result label: its text, the whole of it as tooltip (the label may cut it), and its
// caption with the value for a screen reader.
void Form1::SetResult(QLabel* label, const QString& caption, const std::string& text) {
    const QString shown = FromUtf8(text);
    label->setText(shown);
    label->setToolTip(PlainTip(text));
    label->setAccessibleName(shown.isEmpty() ? caption : caption + QStringLiteral(" : ") + shown);
}

void Form1::LinesAdded(int first, int last) {
    for (int row = first; row <= last; ++row) {
        QListWidgetItem* item = ui_->List1->item(row);
        if (item == nullptr) {
            continue;
        }
        const std::string line = item->text().toStdString();
        // A "Timeout" line says why at once; an "Err!" line ends the trace, whose end says why.
        Pinger::HopOutcome outcome;
        outcome.result = StatusOf(line) == Pinger::TraceStatusText(-1) ? -1 : 0;
        item->setToolTip(
            LineTip(line, Pelorin::LineReason(outcome, tracedAddress_, traceOptions_.wait)));
        if (QAccessible::isActive()) {
            QAccessibleEvent added(ui_->List1, QAccessible::ObjectCreated);
            added.setChild(row);
            QAccessible::updateAccessibility(&added);
        }
    }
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
}

std::string Form1::TargetText() const {
    return ui_->TextIP->text().toStdString();
}

void Form1::SetProgressTitles(const QString& title, const QString& frameTitle) {
    ui_->Frame1->setTitle(frameTitle);
    setWindowTitle(title);
}

void Form1::FormLoad() {
    ui_->sav->setEnabled(false);
}

// The trace: the target box is read once, at the click, and its text resolved once; the labels,
// every probe and the stop test all use that one address. Each lookup and the route itself run
// off this thread, one after the other.
void Form1::CommandTraceClick() {
    // One trace at a time: the list has a single writer.
    if (!ui_->CommandTrace->isEnabled() || state_ != TraceState::Idle) {
        return;
    }
    state_ = TraceState::Gathering;
    const std::uint64_t command = ++command_;
    ui_->CommandTrace->setEnabled(false);
    ui_->sav->setEnabled(false);
    SetProgressTitles(AtRest + QStringLiteral(" : ") + Gathering, Gathering);
    calls_.Start([target = TargetText()]() { return Pinger::ResolveTarget(target); },
                 [this, command](const Pinger::IpAddress& address) {
                     if (command != command_) {
                         return;
                     }
                     SetResult(ui_->Label3, TargetAddressCaption, Pinger::AddressText(address));
                     TraceLookUpName(address, command);
                 });
}

void Form1::TraceLookUpName(const Pinger::IpAddress& address, std::uint64_t command) {
    calls_.Start([address]() { return Pinger::ResolveIpAddress(address); },
                 [this, address, command](const std::string& name) {
                     if (command != command_) {
                         return;
                     }
                     SetResult(ui_->Label4, TargetNameCaption, name);
                     TraceRun(address);
                 });
}

void Form1::TraceRun(const Pinger::IpAddress& address) {
    state_ = TraceState::Routing;
    tracedAddress_ = address;
    SetProgressTitles(AtRest + QStringLiteral(" : ") + Tracing, Tracing);
    stop_ = std::make_shared<Pinger::TraceStop>();
    calls_.Start(
        [address, options = traceOptions_, list = list_, stop = stop_]() {
            Toolkit::NoEvents none;
            return Pinger::TraceRoute(address, options, *list, none, stop.get());
        },
        [this](const Pinger::TraceSummary& summary) { TraceEnd(summary); });
}

// While the route runs, the stop is asked and its end awaited, so that no second trace can
// write the list before this one has stopped. While the target is being looked up nothing
// was written yet: the lookups are dropped and the command ends at once.
void Form1::StopTrace() {
    switch (state_) {
        case TraceState::Routing:
            state_ = TraceState::Stopping;
            stop_->Request();
            break;
        case TraceState::Gathering:
            ++command_;
            FinishTrace();
            break;
        default:
            break;
    }
}

void Form1::TraceEnd(const Pinger::TraceSummary& summary) {
    // The reasons of the lines, now that their outcomes are known.
    for (std::size_t i = 0; i < summary.hops.size(); ++i) {
        const Pinger::HopOutcome& outcome = summary.hops[i];
        if (QListWidgetItem* item = ui_->List1->item(static_cast<int>(i))) {
            item->setToolTip(LineTip(
                outcome.line, Pelorin::LineReason(outcome, tracedAddress_, traceOptions_.wait)));
        }
    }
    traced_ = true;
    FinishTrace();
    // The trace shows "Err!" when no probe could be sent; this says why and how to allow it.
    if (summary.end != Pinger::TraceEnd::Stopped && !Pinger::IcmpUnavailableReason().empty()) {
        ShowWarning(FromUtf8(Pinger::IcmpPermissionHint()));
    }
}

// A command dropped before its route started leaves "Sauvegarder" as it found it.
void Form1::FinishTrace() {
    state_ = TraceState::Idle;
    ui_->CommandTrace->setEnabled(true);
    ui_->sav->setEnabled(traced_);
    SetProgressTitles(AtRest, QString());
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
                                       list_->Lines()};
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
