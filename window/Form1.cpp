// FORM1-READY
#include "window/Form1.h"

#include <QCloseEvent>
#include <QColor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>

#include "probe/icmp_access.h"
#include "probe/pinger.h"
#include "probe/trace_stop.h"
#include "toolkit/qt/qt_program_end.h"
#include "toolkit/qt/qt_save_dialog.h"
#include "ui_Form1.h"
#include "window/save_command.h"

namespace {

constexpr std::int32_t MaxHops = 50;
constexpr const char* ListFont = "Courier New";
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
    list_->SetFontName(ListFont);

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
    if (!ui_->CommandTrace->isEnabled()) {
        return;
    }
    ui_->CommandTrace->setEnabled(false);
    ui_->sav->setEnabled(false);
    SetProgressTitles(QStringLiteral("Pelorin.exe : Récupération des informations"),
                      QStringLiteral("Récupération des informations"));
    calls_.Start([target = TargetText()]() { return Pinger::TargetAddress(target); },
                 [this](Pinger::HostAddress address) {
                     ui_->Label3->setText(FromUtf8(Pinger::AddressToDotted(address)));
                     TraceLookUpName(address);
                 });
}

void Form1::TraceLookUpName(Pinger::HostAddress address) {
    calls_.Start([address]() { return Pinger::ResolveAddress(address); },
                 [this, address](const std::string& name) {
                     ui_->Label4->setText(FromUtf8(name));
                     TraceRun(address);
                 });
}

void Form1::TraceRun(Pinger::HostAddress address) {
    SetProgressTitles(QStringLiteral("Pelorin.exe : Traceroute en cours"),
                      QStringLiteral("Traceroute en cours"));
    stop_ = std::make_shared<Pinger::TraceStop>();
    calls_.Start(
        [address, list = list_, stop = stop_]() {
            Toolkit::NoEvents none;
            return Pinger::TraceRoute(address, Pinger::TraceOptions{}, *list, none, stop.get());
        },
        [this](const Pinger::TraceSummary& summary) { TraceEnd(summary); });
}

void Form1::TraceEnd(const Pinger::TraceSummary&) {
    ui_->CommandTrace->setEnabled(true);
    ui_->sav->setEnabled(true);
    SetProgressTitles(QStringLiteral("Pelorin.exe"), QString());
    // The trace shows "Err!" when no probe could be sent; this says why and how to allow it.
    if (!Pinger::IcmpUnavailableReason().empty()) {
        ShowWarning(FromUtf8(Pinger::IcmpPermissionHint()));
    }
}

void Form1::CmdIPDNSClick() {
    setWindowTitle(QStringLiteral("Récupération des informations"));
    calls_.Start([target = TargetText()]() { return Pinger::TargetIP(target); },
                 [this](const std::string& address) {
                     ui_->Label3->setText(FromUtf8(address));
                     calls_.Start([target = TargetText()]() { return Pinger::TargetName(target); },
                                  [this](const std::string& name) {
                                      ui_->Label4->setText(FromUtf8(name));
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
