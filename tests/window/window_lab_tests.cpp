// The main window driving real traces through the network lab, in a real X server. Each suite
// is written for one lab (see tests/lab_suites.cmake); outside a lab they skip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include "probe/icmp_access.h"
#include "probe/icmp_echo.h"
#include "probe/trace_line.h"
#include "report/report.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/gui_test_support.h"
#include "toolkit/qt/qt_background_calls.h"
#include "window/Form1.h"
#include "window/statistics_window.h"

namespace {

using namespace GuiTest;

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

constexpr int TraceBoundMs = 60000;

const std::string kGathering = "Pelorin.exe : Récupération des informations";
const std::string kTracing = "Pelorin.exe : Traceroute en cours";

// What the window shows each time its title changes.
struct Moment {
    std::string title;
    std::string frameTitle;
    bool traceEnabled;
    bool saveEnabled;
    std::string address;  // Label3
    std::string name;     // Label4
};

class TitleLog final : public QObject {
  public:
    explicit TitleLog(QWidget& form) : form_(form) { form.installEventFilter(this); }
    ~TitleLog() override { form_.removeEventFilter(this); }

    std::vector<Moment> moments;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &form_ && event->type() == QEvent::WindowTitleChange) {
            moments.push_back({Text(form_.windowTitle()),
                               Text(Control<QGroupBox>(form_, "Frame1")->title()),
                               Control<QPushButton>(form_, "CommandTrace")->isEnabled(),
                               Control<QPushButton>(form_, "sav")->isEnabled(),
                               Text(Control<QLabel>(form_, "Label3")->text()),
                               Text(Control<QLabel>(form_, "Label4")->text())});
        }
        return false;
    }

  private:
    QWidget& form_;
};

// Samples the window every 20 ms while it runs: how often the event loop came round, and what
// the window showed each time.
class Ticker {
  public:
    explicit Ticker(QWidget& form) : form_(form) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
        clock_.start();
        timer_.start();
    }

    int ticks = 0;
    qint64 longestGapMs = 0;
    int ticksWhileGathering = 0;
    int ticksWhileTracing = 0;
    bool buttonsEverEnabledDuringCommand = false;

  private:
    void Tick() {
        ++ticks;
        const qint64 now = clock_.elapsed();
        longestGapMs = std::max(longestGapMs, now - last_);
        last_ = now;
        const std::string title = Text(form_.windowTitle());
        const bool inCommand = title == kGathering || title == kTracing;
        ticksWhileGathering += title == kGathering ? 1 : 0;
        ticksWhileTracing += title == kTracing ? 1 : 0;
        if (inCommand && (Control<QPushButton>(form_, "CommandTrace")->isEnabled() ||
                          Control<QPushButton>(form_, "sav")->isEnabled())) {
            buttonsEverEnabledDuringCommand = true;
        }
    }

    QWidget& form_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Column(const std::string& line, std::size_t from, std::size_t width) {
    return from < line.size() ? line.substr(from, width) : "";
}

// A hop line: number, status, address and name, each at its column.
void ExpectHopLine(const std::string& line, int hop, const std::string& statusPattern,
                   const std::string& address, const std::string& name) {
    SCOPED_TRACE("line '" + line + "'");
    std::string number = std::to_string(hop);
    number.resize(4, ' ');
    EXPECT_EQ(Column(line, 0, 4), number);
    EXPECT_TRUE(std::regex_match(Trim(Column(line, 4, 8)), std::regex(statusPattern)));
    EXPECT_EQ(Trim(Column(line, 12, 16)), address);
    EXPECT_EQ(Column(line, 28, std::string::npos), name);
}

class LabWindow : public testing::Test {
  protected:
    void SetUp() override {
        if (Env("PELORIN_LAB_TARGET").empty()) {
            GTEST_SKIP() << "needs the network lab (see tests/lab_suites.cmake)";
        }
        target_ = Env("PELORIN_LAB_TARGET");
        targetName_ = Env("PELORIN_LAB_TARGET_NAME");
        routers_ = Words(Env("PELORIN_LAB_ROUTERS"));
        routerNames_ = Words(Env("PELORIN_LAB_ROUTER_NAMES"));
        form_.CentreOnScreen();
        form_.show();
        form_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    }

    void TearDown() override {
        // A test that failed half-way must not leave a call writing into the next one.
        EXPECT_TRUE(WaitUntil([&] { return !form_.Busy(); }, TraceBoundMs));
    }

    template <class T>
    T* Get(const char* name) {
        return Control<T>(form_, name);
    }

    void Type(const std::string& text) {
        Get<QLineEdit>("TextIP")->setText(QString::fromStdString(text));
    }

    bool WaitIdle(int timeoutMs = TraceBoundMs) {
        return WaitUntil([&] { return !form_.Busy(); }, timeoutMs);
    }

    std::vector<std::string> Shown() {
        std::vector<std::string> rows;
        auto* list = Get<QListWidget>("List1");
        for (int i = 0; i < list->count(); ++i) {
            rows.push_back(Text(list->item(i)->text()));
        }
        return rows;
    }

    void ExpectAtRest() {
        EXPECT_EQ(Text(form_.windowTitle()), "Pelorin.exe");
        EXPECT_EQ(Text(Get<QGroupBox>("Frame1")->title()), "");
        EXPECT_TRUE(Get<QPushButton>("CommandTrace")->isEnabled());
        EXPECT_TRUE(Get<QPushButton>("sav")->isEnabled());
    }

    QList<QMessageBox*> Boxes() { return form_.findChildren<QMessageBox*>(); }

    // Ctrl+T for the target in the box: the statistics window's rounds until each row's address
    // says `want(row)` in its tooltip (or 10 s); then the window is closed. Returns each row's
    // address tooltip and what a screen reader hears of it.
    std::vector<std::pair<std::string, std::string>> StatisticsAddresses(
        int rows, const std::function<std::string(int)>& want, const std::string& screenshot = {}) {
        // The statistics window takes the keyboard when it opens: the main one has it back
        // first.
        form_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form_));
        QTest::keyClick(&form_, Qt::Key_T, Qt::ControlModifier);
        Pelorin::StatisticsWindow* window = nullptr;
        std::vector<std::pair<std::string, std::string>> seen;
        const auto read = [&]() {
            window = form_.findChild<Pelorin::StatisticsWindow*>();
            seen.clear();
            if (window == nullptr || window->Model().rowCount() < rows) {
                return false;
            }
            bool all = true;
            for (int row = 0; row < rows; ++row) {
                const QModelIndex cell =
                    window->Model().index(row, Pelorin::StatisticsModel::Address);
                seen.emplace_back(Text(cell.data(Qt::ToolTipRole).toString()),
                                  Text(cell.data(Qt::AccessibleTextRole).toString()));
                all = all && seen.back().first.find(want(row)) != std::string::npos;
            }
            return all;
        };
        WaitUntil(read, 10000);
        if (window != nullptr && !screenshot.empty() && rows > 1) {
            // Row 2's address tooltip as the user sees it, for the record.
            auto* table = window->findChild<QTableView*>(QStringLiteral("table"));
            const QModelIndex cell = window->Model().index(1, Pelorin::StatisticsModel::Address);
            const QRect rect = table->visualRect(cell);
            QToolTip::showText(table->viewport()->mapToGlobal(rect.center()),
                               cell.data(Qt::ToolTipRole).toString(), table);
            QTest::qWait(300);
            EXPECT_TRUE(window->screen()->grabWindow(0).save(QString::fromStdString(screenshot)));
            QToolTip::hideText();
        }
        if (window != nullptr) {
            window->Stop();
            WaitUntil([&] { return !window->Running(); }, 10000);
            window->close();
            WaitUntil([&] { return form_.findChild<Pelorin::StatisticsWindow*>() == nullptr; },
                      5000);
        }
        return seen;
    }

    QTemporaryDir temp_;
    Form1 form_;
    std::string target_;
    std::string targetName_;
    std::vector<std::string> routers_;
    std::vector<std::string> routerNames_;
};

// ---- lab: --routers 3 ------------------------------------------------------------------------

class ThreeRouters : public LabWindow {};

TEST_F(ThreeRouters, TraceFillsTheWindowAndComesBackToRest) {
    ASSERT_EQ(routers_.size(), 3U);
    ASSERT_EQ(routerNames_.size(), 3U);
    TitleLog log(form_);
    Type(targetName_);
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());

    ASSERT_EQ(log.moments.size(), 3U);
    EXPECT_EQ(log.moments[0].title, kGathering);
    EXPECT_EQ(log.moments[0].frameTitle, "Récupération des informations");
    EXPECT_EQ(log.moments[1].title, kTracing);
    EXPECT_EQ(log.moments[1].frameTitle, "Traceroute en cours");
    EXPECT_EQ(log.moments[1].address, target_);
    // The name comes from the trace's own lookup, as the last line's does.
    EXPECT_EQ(log.moments[1].name, "");
    for (int i : {0, 1}) {
        EXPECT_FALSE(log.moments[i].traceEnabled) << i;
        EXPECT_FALSE(log.moments[i].saveEnabled) << i;
    }
    EXPECT_EQ(log.moments[2].title, "Pelorin.exe");
    ExpectAtRest();
    EXPECT_EQ(Text(Get<QLabel>("Label3")->text()), target_);
    EXPECT_EQ(Text(Get<QLabel>("Label4")->text()), targetName_);

    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 4U);
    for (int hop = 1; hop <= 3; ++hop) {
        ExpectHopLine(lines[hop - 1], hop, "[0-9]+ ms", routers_[hop - 1], routerNames_[hop - 1]);
    }
    ExpectHopLine(lines[3], 4, "[0-9]+ ms", target_, targetName_);
    EXPECT_EQ(form_.ListBox().Lines(), lines);
    EXPECT_EQ(SelectedRow(*Get<QListWidget>("List1")), 3);
    EXPECT_TRUE(Boxes().empty());

    // What the X server shows: hop lines in pure green on the window-text background.
    const QImage shot = form_.screen()->grabWindow(form_.winId()).toImage();
    ASSERT_EQ(shot.size(), QSize(637, 489));
    const std::string path = Env("PELORIN_WINDOW_SCREENSHOT");
    if (!path.empty()) {
        EXPECT_TRUE(shot.save(QString::fromStdString(path)));
    }
    const QRect list = Get<QListWidget>("List1")->geometry();
    int green = 0;
    for (int y = list.top(); y < list.top() + 60; ++y) {
        for (int x = list.left(); x < list.right(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            green += pixel.green() > 150 && pixel.red() < 60 && pixel.blue() < 60 ? 1 : 0;
        }
    }
    EXPECT_GT(green, 20);
}

TEST_F(ThreeRouters, EnterInTheBoxStartsTheTrace) {
    Type(target_);
    QTest::keyClick(Get<QLineEdit>("TextIP"), Qt::Key_Return);
    EXPECT_FALSE(Get<QPushButton>("CommandTrace")->isEnabled());
    EXPECT_EQ(Text(form_.windowTitle()), kGathering);
    ASSERT_TRUE(WaitIdle());
    ExpectAtRest();
    ASSERT_EQ(Shown().size(), 4U);
    EXPECT_EQ(Text(Get<QLabel>("Label3")->text()), target_);
}

// A tooltip as it reads on screen; a line's.
std::string Plain(const QString& tip);
std::string Tip(QListWidget* list, int row);

// The keys that act where the keyboard is, pressed through the window as a user presses them:
// in the list its current line is the latest one, Shift+F1 shows that line's tooltip, the menu
// key its menu, whose entries copy the line and its address; Enter and Space press the focused
// button; in the box Shift+F1 shows the target's whole address and name.
TEST_F(ThreeRouters, KeysWhereTheKeyboardIs) {
    QWindow* window = form_.windowHandle();
    auto* list = Get<QListWidget>("List1");
    Type(targetName_);
    QTest::keyClick(window, Qt::Key_F5);
    ASSERT_TRUE(WaitIdle());
    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 4U);

    QTest::keyClick(window, Qt::Key_F1, Qt::ShiftModifier);
    ASSERT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(Plain(QToolTip::text()),
              "IP de la machine cible : " + target_ + "\nNom de la machine cible : " + targetName_);
    QToolTip::hideText();

    QTest::keyClick(window, Qt::Key_Tab);
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->currentRow(), 3);
    EXPECT_EQ(SelectedRow(*list), 3);

    QTest::keyClick(window, Qt::Key_F1, Qt::ShiftModifier);
    ASSERT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(Plain(QToolTip::text()), lines[3]);
    QToolTip::hideText();

    // Up moves to the line before the latest.
    QTest::keyClick(window, Qt::Key_Up);
    EXPECT_EQ(list->currentRow(), 2);
    // The menu key through the X server, which turns it into a context menu request.
    const auto menu = [&]() -> QMenu* {
        EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("key"), QStringLiteral("Menu")}),
                  0);
        QMenu* shown = nullptr;
        WaitUntil(
            [&] {
                shown = form_.findChild<QMenu*>(QStringLiteral("LineMenu"));
                return shown != nullptr && shown->isVisible();
            },
            2000);
        return shown;
    };
    QMenu* lineMenu = menu();
    ASSERT_NE(lineMenu, nullptr);
    std::vector<std::string> entries;
    for (QAction* action : lineMenu->actions()) {
        entries.push_back(Text(action->text()));
    }
    EXPECT_EQ(entries,
              (std::vector<std::string>{"Afficher le détail", "Copier la ligne", "Copier l'adresse",
                                        "", "&Statistiques de la cible…", "",
                                        "Chercher le réseau (AS) de chaque saut : envoie "
                                        "l'adresse de chaque saut à un service public "
                                        "(asn.cymru.com)"}));
    lineMenu->actions()[1]->trigger();
    lineMenu->close();
    EXPECT_EQ(Text(QGuiApplication::clipboard()->text()), lines[2]);
    ASSERT_TRUE(WaitUntil([&] { return form_.findChild<QMenu*>() == nullptr; }, 2000));
    lineMenu = menu();
    ASSERT_NE(lineMenu, nullptr);
    lineMenu->actions()[2]->trigger();
    lineMenu->close();
    EXPECT_EQ(Text(QGuiApplication::clipboard()->text()), routers_[2]);

    // Enter on the focused trace button traces; so does Space. The button goes disabled: the
    // keyboard goes to the target box, never to a test command outside the window, and stays
    // there; Tab, Tab, Tab goes back to the button, by the list at its latest line.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == list; }, 2000));
    QTest::keyClick(window, Qt::Key_Tab);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Entrée" : "Espace");
        ASSERT_EQ(QApplication::focusWidget(), Get<QWidget>("CommandTrace"));
        TitleLog log(form_);
        QTest::keyClick(window, key);
        ASSERT_TRUE(WaitUntil([&] { return !log.moments.empty(); }, 2000)) << "no trace";
        EXPECT_EQ(log.moments[0].title, kGathering);
        EXPECT_EQ(QApplication::focusWidget(), Get<QWidget>("TextIP"));
        ASSERT_TRUE(WaitIdle());
        ExpectAtRest();
        EXPECT_EQ(QApplication::focusWidget(), Get<QWidget>("TextIP"));
        QTest::keyClick(window, Qt::Key_Tab);
        QTest::keyClick(window, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), list);
        EXPECT_EQ(list->currentRow(), 3);
        QTest::keyClick(window, Qt::Key_Tab);
    }
}

// A target that does not resolve: '0.0.0.0', no name, and a one-line trace.
TEST_F(ThreeRouters, UnresolvedTargetGivesOneLine) {
    Type("nowhere.pelorin.lab");
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ExpectAtRest();
    EXPECT_EQ(Text(Get<QLabel>("Label3")->text()), "0.0.0.0");
    EXPECT_EQ(Text(Get<QLabel>("Label4")->text()), "");
    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 1U);
    ExpectHopLine(lines[0], 1, "Err!", "0.0.0.0", "");
}

// Texts of the IPv6 notation typed in the box, towards router 1: an IPv6 literal with a dotted
// tail is that IPv6 address, an IPv4-mapped one its IPv4 address, and an IPv4 address in
// brackets none, its line saying why (tooltips read back with plain spaces).
TEST_F(ThreeRouters, LiteralsAreTheAddressesTyped) {
    const std::vector<std::string> routers6 = Words(Env("PELORIN_LAB_ROUTERS6"));
    ASSERT_EQ(routers6.size(), 3U);
    ASSERT_EQ(routers6[0], "2001:2::2");
    ASSERT_EQ(routers_[0], "198.18.0.2");
    const struct {
        const char* typed;
        std::string address;  // Label3
        std::string line;     // the address column, the time as a pattern
        std::string tip;      // after the line; empty: the line alone
    } cases[] = {
        {"2001:2::0.0.0.2", "2001:2::2", "1   [0-9]+ ms *2001:2::2 +r1\\.pelorin\\.lab", ""},
        {"[2001:2::0.0.0.2]", "2001:2::2", "1   [0-9]+ ms *2001:2::2 +r1\\.pelorin\\.lab", ""},
        {"[::ffff:198.18.0.2]", "198.18.0.2", "1   [0-9]+ ms *198\\.18\\.0\\.2 +r1\\.pelorin\\.lab",
         ""},
        {"[198.18.0.2]", "0.0.0.0", "1   Err!    0\\.0\\.0\\.0 *",
         "une adresse IPv4 s'écrit sans crochets (\u00ab 198.18.0.2 \u00bb)"},
    };
    auto* list = Get<QListWidget>("List1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Type(c.typed);
        QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(Text(Get<QLabel>("Label3")->text()), c.address);
        const std::vector<std::string> lines = Shown();
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.line))) << lines[0];
        EXPECT_EQ(Tip(list, 0), c.tip.empty() ? lines[0] : lines[0] + "\n" + c.tip);
    }
}

// The test commands below the visible area, reached as a user can: Tab from the box, Space.
TEST_F(ThreeRouters, TestCommandsFromTheKeyboard) {
    Type(targetName_);
    Get<QLineEdit>("TextIP")->setFocus();

    TitleLog pingLog(form_);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Get<QWidget>("Cmd_DoPing"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(pingLog.moments.size(), 2U);
    EXPECT_EQ(pingLog.moments[0].title, "Ping en cours");
    EXPECT_EQ(pingLog.moments[1].title, "Form de test du Ordalune");
    EXPECT_TRUE(std::regex_match(Text(Get<QLabel>("Label1")->text()), std::regex("[0-9]+ ms")))
        << Text(Get<QLabel>("Label1")->text());
    EXPECT_TRUE(Get<QLabel>("Label3")->text().isEmpty());

    TitleLog lookupLog(form_);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), Get<QWidget>("Cmd_IPDNS"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(lookupLog.moments.size(), 2U);
    EXPECT_EQ(lookupLog.moments[0].title, "Récupération des informations");
    EXPECT_EQ(lookupLog.moments[1].title, "Form de test du Ordalune");
    EXPECT_EQ(lookupLog.moments[1].address, target_);
    EXPECT_EQ(lookupLog.moments[1].name, targetName_);
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(Get<QPushButton>("sav")->isEnabled());
}

// ---- lab: --routers 3 --silent 2 -------------------------------------------------------------

class SilentRouter : public LabWindow {};

// While the probe of hop 2 waits its 2.5 s, the window paints, moves, takes input and keeps
// the trace and save buttons disabled; edits to the box do not change the running trace.
TEST_F(SilentRouter, WindowKeepsRunningWhileAProbeWaits) {
    ASSERT_EQ(routers_.size(), 3U);
    Type(targetName_);
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    Ticker ticker(form_);

    auto* list = Get<QListWidget>("List1");
    ASSERT_TRUE(WaitUntil([&] { return list->count() == 1 && SelectedRow(*list) == 0; }, 10000));
    ExpectHopLine(Text(list->item(0)->text()), 1, "[0-9]+ ms", routers_[0], routerNames_[0]);
    EXPECT_EQ(Text(form_.windowTitle()), kTracing);
    EXPECT_TRUE(form_.Busy());

    const QPoint moved = form_.pos() + QPoint(40, 30);
    form_.move(moved);
    EXPECT_TRUE(WaitUntil([&] { return form_.pos() == moved; }, 1000));
    Type("localhost");
    QTest::keyClick(Get<QLineEdit>("TextIP"), Qt::Key_Return);  // the trace button is disabled
    EXPECT_EQ(Text(form_.windowTitle()), kTracing);
    EXPECT_EQ(list->count(), 1);
    EXPECT_TRUE(form_.Busy());
    // The tooltip that says Escape stops the trace, on screen while the probe waits, goes when
    // the trace ends on its own (no key, which would hide any tooltip).
    QToolTip::showText(list->mapToGlobal(QPoint(10, list->height() - 10)), list->toolTip(), list);
    ASSERT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(Text(QToolTip::text()).rfind("Échap arrête la trace en cours", 0), 0U);

    ASSERT_TRUE(WaitIdle());
    ExpectAtRest();
    EXPECT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }, 1000))
        << "still shown: " << Text(QToolTip::text());
    EXPECT_FALSE(ticker.buttonsEverEnabledDuringCommand);
    EXPECT_GT(ticker.ticksWhileTracing, 20);
    // 20 ms ticks; a window blocked by the probe would miss them for 2.5 s.
    EXPECT_LT(ticker.longestGapMs, 1000);
    std::cout << "while the probe waited: " << ticker.ticks << " ticks, longest gap "
              << ticker.longestGapMs << " ms\n";

    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 4U);
    ExpectHopLine(lines[1], 2, "Timeout", "", "");
    ExpectHopLine(lines[2], 3, "[0-9]+ ms", routers_[2], routerNames_[2]);
    ExpectHopLine(lines[3], 4, "[0-9]+ ms", target_, targetName_);
    EXPECT_EQ(SelectedRow(*list), 3);
}

// A resolver that never answers (a socket on the lab's DNS address that reads nothing): the
// lookups of the address and the name take seconds, and the window runs meanwhile.
class SlowResolver : public LabWindow {};

// A socket on the lab's name server address that reads nothing; -1 when the port is taken.
int SilentNameServer() {
    const int sink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in dns{};
    dns.sin_family = AF_INET;
    dns.sin_port = htons(53);
    dns.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sink >= 0 && bind(sink, reinterpret_cast<const sockaddr*>(&dns), sizeof dns) != 0) {
        close(sink);
        return -1;
    }
    return sink;
}

TEST_F(SlowResolver, LookupsDoNotBlockTheWindow) {
    const int sink = SilentNameServer();
    ASSERT_GE(sink, 0) << "port 53 of the lab's client namespace is taken";

    TitleLog log(form_);
    Ticker ticker(form_);
    Type("slow.pelorin.lab");
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    close(sink);

    // A handler that looked up in place would set and replace this title before any tick.
    EXPECT_GT(ticker.ticksWhileGathering, 5);
    EXPECT_LT(ticker.longestGapMs, 1000);
    std::cout << "during slow lookups: " << ticker.ticksWhileGathering
              << " ticks while gathering, longest gap " << ticker.longestGapMs << " ms\n";
    EXPECT_FALSE(ticker.buttonsEverEnabledDuringCommand);
    ASSERT_EQ(log.moments.size(), 3U);
    EXPECT_EQ(log.moments[1].address, "0.0.0.0");
    ExpectAtRest();
    ASSERT_EQ(Shown().size(), 1U);
    ExpectHopLine(Shown()[0], 1, "Err!", "0.0.0.0", "");
}

// Escape while the target is still being looked up: the command ends at once, nothing was
// written, and the answer that comes later is dropped. "Sauvegarder" stays as it was.
TEST_F(SlowResolver, EscapeWhileLookingUpDropsTheCommand) {
    const int sink = SilentNameServer();
    ASSERT_GE(sink, 0) << "port 53 of the lab's client namespace is taken";

    Type("slow.pelorin.lab");
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    ASSERT_EQ(Text(form_.windowTitle()), kGathering);
    QTest::keyClick(&form_, Qt::Key_Escape);
    EXPECT_EQ(Text(form_.windowTitle()), "Pelorin.exe");
    EXPECT_EQ(Text(Get<QGroupBox>("Frame1")->title()), "");
    EXPECT_TRUE(Get<QPushButton>("CommandTrace")->isEnabled());
    EXPECT_FALSE(Get<QPushButton>("sav")->isEnabled());
    EXPECT_TRUE(form_.Busy()) << "the lookup should still be out";

    ASSERT_TRUE(WaitIdle());
    close(sink);
    EXPECT_EQ(Text(form_.windowTitle()), "Pelorin.exe");
    EXPECT_TRUE(Get<QLabel>("Label3")->text().isEmpty());
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(Get<QPushButton>("sav")->isEnabled());
}

// ---- lab: --routers 1 --target-silent -------------------------------------------------------

// Past the router every probe waits 2.5 s and the trace would go on for 50 hops. A window that
// goes away stops its trace at once; nothing writes into the gone window.
TEST(SilentTarget, AWindowThatGoesStopsItsTrace) {
    if (Env("PELORIN_LAB_TARGET").empty()) {
        GTEST_SKIP() << "needs the network lab (see tests/lab_suites.cmake)";
    }
    ASSERT_TRUE(WaitUntil([] { return Toolkit::BackgroundCalls::ThreadsRunning() == 0; }, 5000));
    auto form = std::make_unique<Form1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Control<QLineEdit>(*form, "TextIP")->setText(QString::fromStdString(Env("PELORIN_LAB_TARGET")));
    Control<QPushButton>(*form, "CommandTrace")->click();
    ASSERT_TRUE(WaitUntil([&] { return form->ListBox().ListCount() >= 2; }, 10000));
    EXPECT_EQ(Text(form->windowTitle()), kTracing);
    EXPECT_EQ(Toolkit::BackgroundCalls::ThreadsRunning(), 1);
    // Between two lines, where only the stop can end the trace's wait: a line that comes
    // would end it too (the list is gone), and hide a stop that was never asked.
    int count = form->ListBox().ListCount();
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (form->ListBox().ListCount() != count) {
                count = form->ListBox().ListCount();
                still.restart();
            }
            return still.elapsed() >= 300;
        },
        10000));

    QElapsedTimer clock;
    clock.start();
    form.reset();
    // Probes still out are abandoned at once, not at the next line.
    EXPECT_TRUE(WaitUntil([] { return Toolkit::BackgroundCalls::ThreadsRunning() == 0; }, 1000))
        << "the trace went on after its window was gone";
    std::cout << "trace stopped " << clock.elapsed() << " ms after its window went\n";
}

// The save dialog's answer: a path of the test's own.
class AnsweringDialog final : public Toolkit::SaveDialog {
  public:
    std::string path;
    std::string proposed;
    int shows = 0;
    void ShowSave() override {
        ++shows;
        proposed = FileName;
        FileName = path;
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A tooltip as it reads on screen.
std::string Plain(const QString& tip) {
    QTextDocument document;
    document.setHtml(tip);
    return Text(document.toPlainText());
}

std::string Tip(QListWidget* list, int row) {
    QListWidgetItem* item = list->item(row);
    return item != nullptr ? Plain(item->toolTip()) : "(no line " + std::to_string(row) + ")";
}

// Escape while the probes towards the silent target wait: the trace stops, the lines so far
// stay, the window comes back to rest, and Ctrl+S saves the partial listing. F5 traces again.
class StoppedTrace : public LabWindow {};

TEST_F(StoppedTrace, EscapeStopsAndThePartialListingSaves) {
    AnsweringDialog dialog;
    const TestSupport::FixedClock clock;
    form_.SetSaveDialog(&dialog);
    form_.SetClock(&clock);
    auto* list = Get<QListWidget>("List1");

    Type(target_);
    QTest::keyClick(Get<QLineEdit>("TextIP"), Qt::Key_F5);
    EXPECT_EQ(Text(form_.windowTitle()), kGathering);
    ASSERT_TRUE(WaitUntil([&] { return list->count() >= 2; }, 10000));
    EXPECT_EQ(Text(form_.windowTitle()), kTracing);
    // Buttons stay disabled until the trace has ended, and keys for them do nothing.
    QTest::keyClick(&form_, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialog.shows, 0);

    // The tooltip that says Escape stops the trace is on screen, and goes with the trace.
    QToolTip::showText(list->mapToGlobal(QPoint(10, list->height() - 10)), list->toolTip(), list);
    ASSERT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }, 2000));
    ASSERT_EQ(Text(QToolTip::text()).rfind("Échap arrête la trace en cours", 0), 0U);
    QTest::keyClick(&form_, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return Get<QPushButton>("CommandTrace")->isEnabled(); }, 10000))
        << "the trace did not stop";
    ExpectAtRest();
    EXPECT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); }, 1000))
        << "still shown: " << Text(QToolTip::text());
    const std::vector<std::string> kept = Shown();
    ASSERT_GE(kept.size(), 2U);
    // Stopped before the second window of probes would have timed out.
    ASSERT_LT(kept.size(), 34U);
    ExpectHopLine(kept[0], 1, "[0-9]+ ms", routers_[0], routerNames_[0]);
    for (std::size_t i = 1; i < kept.size(); ++i) {
        ExpectHopLine(kept[i], static_cast<int>(i) + 1, "Timeout", "", "");
        EXPECT_EQ(Tip(list, static_cast<int>(i)), kept[i] + "\naucune réponse en 2,5 s");
    }
    EXPECT_EQ(Tip(list, 0), kept[0]);
    EXPECT_EQ(form_.ListBox().Lines(), kept);
    // Nothing is added afterwards: the probe that was waiting has been abandoned.
    QTest::qWait(3000);
    EXPECT_EQ(Shown(), kept);
    EXPECT_FALSE(form_.Busy());

    dialog.path = QDir(temp_.path()).filePath(QStringLiteral("partiel.txt")).toStdString();
    QTest::keyClick(&form_, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialog.shows, 1);
    // The listing as shown, then one line saying that the trace was stopped before its end.
    EXPECT_EQ(ReadFile(dialog.path), Pelorin::ReportText(targetName_, kept, clock.Now()) +
                                         "Trace arrêtée avant sa fin.\r\n");

    // F5 traces again, and Escape stops that one too.
    QTest::keyClick(&form_, Qt::Key_F5);
    EXPECT_FALSE(Get<QPushButton>("CommandTrace")->isEnabled());
    EXPECT_FALSE(Get<QPushButton>("sav")->isEnabled());
    QTest::keyClick(&form_, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return Get<QPushButton>("CommandTrace")->isEnabled(); }, 10000));
    ExpectAtRest();
    form_.SetSaveDialog(nullptr);
    form_.SetClock(nullptr);
}

// ---- lab: --routers 3 --unreachable 2 -------------------------------------------------------

// Router 2 refuses the target: the "Err!" line's tooltip says why and who; each line is
// announced to assistive technology as it arrives; the result labels carry their full text.
class UnreachableRouter : public LabWindow {};

// What a screen reader hears of List1: each line reported as added, with what it says of
// itself (name, then description); what the window announces (each notification shown, with
// its name and description); and every focus event of the window.
std::vector<std::string>* announced = nullptr;
std::vector<std::string>* notices = nullptr;
std::vector<std::string>* focused = nullptr;

std::string Said(QAccessibleInterface* face) {
    return face != nullptr ? Text(face->text(QAccessible::Name)) + " | " +
                                 Text(face->text(QAccessible::Description))
                           : "?";
}

void Listen(QAccessibleEvent* event) {
    if (announced == nullptr) {
        return;
    }
    QAccessibleInterface* face = event->accessibleInterface();
    if (event->type() == QAccessible::ObjectShow && face != nullptr &&
        face->role() == QAccessible::Notification) {
        notices->push_back(Said(face));
    }
    if (event->object() == nullptr) {
        return;
    }
    const QString object = event->object()->objectName();
    if (event->type() == QAccessible::ObjectCreated && object == QStringLiteral("List1")) {
        announced->push_back(Said(face));
    }
    if (event->type() == QAccessible::Focus) {
        focused->push_back(Text(object) + (event->child() >= 0 ? " line" : ""));
    }
}

std::string FrameName(QWidget& frame) {
    return Text(QAccessible::queryAccessibleInterface(&frame)->text(QAccessible::Name));
}

TEST_F(UnreachableRouter, TheErrorLineNamesItsRouter) {
    ASSERT_EQ(routers_.size(), 3U);
    std::vector<std::string> heard;
    std::vector<std::string> said;
    std::vector<std::string> focus;
    announced = &heard;
    notices = &said;
    focused = &focus;
    ASSERT_TRUE(WaitUntil([] { return QAccessible::isActive(); }, 5000))
        << "accessibility is not active: run under with_atspi.sh";
    QAccessible::installUpdateHandler(Listen);
    Get<QLineEdit>("TextIP")->setFocus();

    Type(targetName_);
    QTest::keyClick(Get<QLineEdit>("TextIP"), Qt::Key_Return);
    // During the trace the frame is named by its title.
    EXPECT_EQ(FrameName(*Get<QGroupBox>("Frame1")), "Récupération des informations");
    EXPECT_EQ(Text(Get<QGroupBox>("Frame1")->toolTip()), "Échap arrête la trace en cours");
    ASSERT_TRUE(WaitIdle());
    QAccessible::installUpdateHandler(nullptr);
    announced = nullptr;
    notices = nullptr;
    focused = nullptr;

    ExpectAtRest();
    EXPECT_EQ(FrameName(*Get<QGroupBox>("Frame1")), "Machine cible");
    EXPECT_TRUE(Get<QGroupBox>("Frame1")->toolTip().isEmpty());
    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 2U);
    ExpectHopLine(lines[1], 2, "Err!", target_, targetName_);
    // Host unreachable, or (PELORIN_TEST_REASON) an administrative prohibition.
    const std::string expected = Env("PELORIN_TEST_REASON");
    const std::string reason =
        (expected.empty() ? "hôte inaccessible" : expected) + ", signalé par " + routers_[1];
    auto* list = Get<QListWidget>("List1");
    EXPECT_EQ(Tip(list, 0), lines[0]);
    EXPECT_EQ(Tip(list, 1), lines[1] + "\n" + reason);
    // Each line added once, named by its text, described by its reason alone; announced once
    // each, between the start and the end, while the keyboard stays in the target box and
    // nothing else claims the focus.
    EXPECT_EQ(heard, (std::vector<std::string>{lines[0] + " | ", lines[1] + " | " + reason}));
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  "Trace vers " + targetName_ + ", adresse " + target_ + " | ", lines[0] + " | ",
                  lines[1] + " | " + reason,
                  "Trace terminée sur une erreur au saut 2, signalée par " + routers_[1] + " | "}));
    EXPECT_TRUE(std::none_of(focus.begin(), focus.end(), [](const std::string& f) {
        return f.rfind("List1", 0) == 0;
    })) << testing::PrintToString(focus);
    EXPECT_EQ(QApplication::focusWidget(), Get<QWidget>("TextIP"));
    EXPECT_EQ(SelectedRow(*list), 1);

    for (const auto& [label, caption, value] :
         {std::tuple{"Label3", "IP de la machine cible", target_},
          std::tuple{"Label4", "Nom de la machine cible", targetName_}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Plain(Get<QLabel>(label)->toolTip()), value);
        EXPECT_EQ(Text(Get<QLabel>(label)->accessibleName()), std::string(caption) + " : " + value);
    }
}

// ---- lab: --routers 1 --no-names, names added by the test -----------------------------------

// Names with an escape, a right-to-left override, bytes that are not UTF-8 and markup: the
// labels, the list and the tooltips show U+FFFD for the first three and the markup as text.
class HostileNames : public LabWindow {};

TEST_F(HostileNames, AreShownAsText) {
    ASSERT_EQ(routers_.size(), 1U);
    {
        std::ofstream hosts(Env("PELORIN_LAB_HOSTS"), std::ios::app | std::ios::binary);
        // U+202E would show "r1...gpj.lab" reversed.
        hosts << routers_[0] << "\tr1<b>x</b>\x1B[2J\xE2\x80\xAEgpj.lab\n"
              << target_ << "\tt<img\xFFsrc=x>.lab\n";
        ASSERT_TRUE(hosts.good());
    }
    const std::string R = "\xEF\xBF\xBD";
    const std::string router = "r1<b>x</b>" + R + "[2J" + R + "gpj.lab";
    const std::string target = "t<img" + R + "src=x>.lab";

    Type(target_);
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    auto* name = Get<QLabel>("Label4");
    EXPECT_EQ(Text(name->text()), target);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(Plain(name->toolTip()), target);
    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 2U);
    ExpectHopLine(lines[0], 1, "[0-9]+ ms", routers_[0], router);
    ExpectHopLine(lines[1], 2, "[0-9]+ ms", target_, target);
    EXPECT_EQ(Tip(Get<QListWidget>("List1"), 0), lines[0]);
}

// A name typed with accents that the hosts file knows only by its IDNA form: it is traced, and
// the box and the proposed report name keep what the user typed.
class IdnaName : public LabWindow {};

TEST_F(IdnaName, ATypedNameWithAccentsIsTracedThroughItsIdnaForm) {
    ASSERT_EQ(routers_.size(), 1U);
    {
        std::ofstream hosts(Env("PELORIN_LAB_HOSTS"), std::ios::app | std::ios::binary);
        hosts << target_ << "\txn--caf-dma.pelorin.lab\n";
        ASSERT_TRUE(hosts.good());
    }
    const std::string typed = "caf\xC3\xA9.pelorin.lab";
    Type(typed);
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ExpectAtRest();
    EXPECT_EQ(Text(Get<QLabel>("Label3")->text()), target_);
    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(Trim(Column(lines[1], 12, 16)), target_);
    EXPECT_EQ(Text(Get<QLineEdit>("TextIP")->text()), typed);

    AnsweringDialog dialog;
    dialog.path = QDir(temp_.path()).filePath(QStringLiteral("r.txt")).toStdString();
    form_.SetSaveDialog(&dialog);
    QTest::keyClick(&form_, Qt::Key_S, Qt::ControlModifier);
    form_.SetSaveDialog(nullptr);
    EXPECT_EQ(dialog.proposed, "trace-de-" + typed + ".txt");
}

// ---- lab: --routers 4 --dns --round-robin ---------------------------------------------------

// The name has two addresses, served in turn: every trace reads the box once and resolves it
// once, so its labels, its probes and its last line all name the same address.
class RoundRobin : public LabWindow {};

TEST_F(RoundRobin, EachTraceEndsAtTheAddressItsLabelShows) {
    const std::string name = Env("PELORIN_LAB_RR_NAME");
    const std::vector<std::string> addresses = Words(Env("PELORIN_LAB_RR_ADDRS"));
    ASSERT_EQ(addresses.size(), 2U);
    std::vector<std::string> shown;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("trace " + std::to_string(run + 1));
        Type(name);
        Get<QPushButton>("CommandTrace")->click();
        ASSERT_TRUE(WaitIdle());
        ExpectAtRest();
        const std::string address = Text(Get<QLabel>("Label3")->text());
        const std::vector<std::string> lines = Shown();
        ASSERT_FALSE(lines.empty());
        ASSERT_LT(lines.size(), 10U) << "the trace did not stop at its target";
        EXPECT_EQ(Trim(Column(lines.back(), 12, 16)), address);
        shown.push_back(address);
    }
    for (const std::string& address : addresses) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), address), shown.end()) << address;
    }
}

// ---- lab: --routers 4 --loop 2, and --routers 3 --slow-target 2600 3000, as nobody ------------

// Endings the lines alone do not tell: the window comes back to rest as after any trace, the
// last line's tooltip says why the trace ended there, and the saved report is the listing.
class RoutingLoop : public LabWindow {};
class SlowTarget : public LabWindow {};

TEST_F(RoutingLoop, TheLastLineNamesTheLoopsRouters) {
    const std::string loop = Env("PELORIN_LAB_LOOP");
    ASSERT_FALSE(loop.empty()) << "not run in the lab this suite is built for";
    ASSERT_GE(routers_.size(), 3U);
    AnsweringDialog dialog;
    const TestSupport::FixedClock clock;
    form_.SetSaveDialog(&dialog);
    form_.SetClock(&clock);
    Type(loop);
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ExpectAtRest();
    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 7U);
    const std::string tip = Tip(Get<QListWidget>("List1"), 6);
    EXPECT_EQ(tip.rfind(lines[6] + "\nboucle de routage entre " + routers_[1], 0), 0U) << tip;
    EXPECT_NE(tip.find(" et " + routers_[2]), std::string::npos) << tip;
    dialog.path = QDir(temp_.path()).filePath(QStringLiteral("boucle.txt")).toStdString();
    QTest::keyClick(&form_, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialog.shows, 1);
    EXPECT_EQ(ReadFile(dialog.path),
              Pelorin::ReportText(Text(Get<QLabel>("Label4")->text()), lines, clock.Now()));
    form_.SetSaveDialog(nullptr);
    form_.SetClock(nullptr);
}

TEST_F(SlowTarget, TheLastLineSaysTheTargetAnsweredAfterTheWait) {
    ASSERT_EQ(routers_.size(), 3U);
    Type(target_);
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ExpectAtRest();
    EXPECT_EQ(Text(Get<QLabel>("Label4")->text()), targetName_);
    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[3], Pinger::TraceLine(4, "Timeout", "", ""));
    const std::string tip = Tip(Get<QListWidget>("List1"), 3);
    EXPECT_TRUE(std::regex_match(
        tip, std::regex("4   Timeout +\nréponse de " + target_ +
                        " après [23],[0-9]+ s, au-delà de l'attente de 2,5 s\n"
                        "la cible a répondu au saut 4, mais après [23],[0-9]+ s, au-delà de "
                        "l'attente de 2,5 s")))
        << tip;
}

// ---- lab: --routers 1 --ping-group "1 0", run as an ordinary user ----------------------------

class IcmpRefused : public LabWindow {};

TEST_F(IcmpRefused, OneExplainingBoxPerTrace) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may open raw sockets: run as an ordinary user";
    }
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("trace " + std::to_string(round));
        Type(target_);
        QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        ExpectAtRest();
        const std::vector<std::string> lines = Shown();
        ASSERT_EQ(lines.size(), 1U);
        ExpectHopLine(lines[0], 1, "Err!", target_, targetName_);

        // The system's reason, as this user gets it, in the line's tooltip and in the box.
        std::string refusal;
        ASSERT_EQ(Pinger::Icmp::IcmpEcho::Open(Pinger::Family::IPv4, &refusal), nullptr);
        ASSERT_FALSE(refusal.empty());
        ASSERT_TRUE(
            WaitUntil([&] { return Boxes().size() == 1 && Boxes()[0]->isVisible(); }, 5000));
        // Read back as plain text, the tooltip's no-break spaces are spaces.
        EXPECT_EQ(Tip(Get<QListWidget>("List1"), 0),
                  std::regex_replace(lines[0] + "\naucune requête ICMP n'a pu partir : " + refusal,
                                     std::regex("\u00a0"), " "));
        QMessageBox* box = Boxes()[0];
        const std::string text = Text(box->text());
        EXPECT_EQ(text, Pinger::IcmpPermissionHint(refusal));
        EXPECT_NE(text.find("ping_group_range"), std::string::npos);
        EXPECT_NE(text.find("/etc/sysctl.d/"), std::string::npos);
        EXPECT_EQ(text.find("setcap"), std::string::npos);
        QTest::qWait(100);
        EXPECT_EQ(Boxes().size(), 1);
        box->accept();
        ASSERT_TRUE(WaitUntil([&] { return Boxes().empty(); }, 5000));
    }
}

// ---- lab: --routers 3 --unreachable6 3 addr-unreachable ---------------------------------------

// An IPv6 target typed in the box: the labels and tooltips show its whole RFC 5952 address, the
// lines have the 40-column address, the error line says why in French, and the saved report is
// the listing.
class Ipv6Target : public LabWindow {};

TEST_F(Ipv6Target, LabelsLinesTooltipsAndTheSavedReport) {
    const std::vector<std::string> routers6 = Words(Env("PELORIN_LAB_ROUTERS6"));
    const std::string target6 = Env("PELORIN_LAB_TARGET6");
    ASSERT_EQ(routers6.size(), 3U);
    AnsweringDialog dialog;
    const TestSupport::FixedClock clock;
    form_.SetSaveDialog(&dialog);
    form_.SetClock(&clock);

    Type("[2001:0002:0000:0003:0000:0000:0000:0002]");
    QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle());
    ExpectAtRest();
    EXPECT_EQ(Text(Get<QLabel>("Label3")->text()), target6);
    EXPECT_EQ(Text(Get<QLabel>("Label4")->text()), targetName_);
    EXPECT_EQ(Plain(Get<QLabel>("Label3")->toolTip()), target6);

    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 3U);
    auto* list = Get<QListWidget>("List1");
    for (int hop = 1; hop <= 2; ++hop) {
        const std::string& line = lines[static_cast<std::size_t>(hop - 1)];
        SCOPED_TRACE(line);
        EXPECT_EQ(Column(line, 0, 4), std::to_string(hop) + "   ");
        EXPECT_TRUE(std::regex_match(Trim(Column(line, 4, 8)), std::regex("[0-9]+ ms")));
        std::string address = routers6[static_cast<std::size_t>(hop - 1)];
        address.resize(40, ' ');
        EXPECT_EQ(Column(line, 12, 40), address);
        EXPECT_EQ(Column(line, 52, std::string::npos),
                  routerNames_[static_cast<std::size_t>(hop - 1)]);
        EXPECT_EQ(Tip(list, hop - 1), line);
    }
    std::string errorAddress = target6;
    errorAddress.resize(40, ' ');
    EXPECT_EQ(lines[2], "3   Err!    " + errorAddress + targetName_);
    EXPECT_EQ(Tip(list, 2), lines[2] + "\nadresse inaccessible, signalé par " + routers6[2]);

    const std::string path = Env("PELORIN_WINDOW_SCREENSHOT");
    if (!path.empty()) {
        EXPECT_TRUE(form_.screen()->grabWindow(form_.winId()).save(QString::fromStdString(path)));
    }

    dialog.path = QDir(temp_.path()).filePath(QStringLiteral("trace6.txt")).toStdString();
    QTest::keyClick(&form_, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialog.shows, 1);
    EXPECT_EQ(ReadFile(dialog.path), Pelorin::ReportText(targetName_, lines, clock.Now()));
    form_.SetSaveDialog(nullptr);
    form_.SetClock(nullptr);
}

// ---- lab: --routers 3 --as-records ----------------------------------------------------------

// The networks choice in the window: chosen, with the lab's own IP-to-AS zone in the user's
// configuration (the public service is never asked about the lab's addresses), each line's
// tooltip names its network after its text; not chosen, nothing is asked at all.
class Networks : public LabWindow {};

TEST_F(Networks, TheChoiceAsksEachHopsNetwork) {
    const std::string log = Env("PELORIN_LAB_DNS_LOG");
    const auto textQueries = [&log]() {
        std::ifstream in(log);
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            count += line.find(" TXT ") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Pelorin"),
              QStringLiteral("pelorin"))
        .setValue(QStringLiteral("networks/zone"),
                  QString::fromStdString(Env("PELORIN_LAB_AS_ZONE")));
    auto* choice = form_.findChild<QAction*>(QStringLiteral("networksChoice"));
    ASSERT_NE(choice, nullptr);
    auto* list = Get<QListWidget>("List1");
    const auto trace = [&]() {
        Type(target_);
        QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
        return WaitIdle();
    };

    ASSERT_FALSE(choice->isChecked());
    ASSERT_TRUE(trace());
    EXPECT_EQ(textQueries(), 0);
    EXPECT_EQ(Tip(list, 0), Shown()[0]);

    choice->setChecked(true);
    ASSERT_TRUE(trace());
    const std::vector<std::string> lines = Shown();
    ASSERT_EQ(lines.size(), 4U);
    for (int hop = 1; hop <= 4; ++hop) {
        const std::string network = hop == 4 ? "réseau AS64511 (LAB-TARGET, ZZ)"
                                             : "réseau AS" + std::to_string(64500 + hop) +
                                                   " (LAB-NET-" + std::to_string(hop) + ", ZZ)";
        EXPECT_EQ(Tip(list, hop - 1), lines[static_cast<std::size_t>(hop - 1)] + "\n" + network);
    }
    EXPECT_EQ(textQueries(), 8);  // an origin and a holder for each of the four addresses

    // The statistics window asks them too, once for all its rounds, and says them after each
    // row's address.
    const auto networkOf = [](int row) {
        return row == 3 ? std::string("réseau AS64511 (LAB-TARGET, ZZ)")
                        : "réseau AS" + std::to_string(64501 + row) + " (LAB-NET-" +
                              std::to_string(row + 1) + ", ZZ)";
    };
    const auto rows = StatisticsAddresses(4, networkOf);
    ASSERT_EQ(rows.size(), 4U);
    for (int row = 0; row < 4; ++row) {
        const std::string address = row == 3 ? target_ : routers_[static_cast<std::size_t>(row)];
        EXPECT_EQ(rows[static_cast<std::size_t>(row)].first, address + "\n" + networkOf(row));
        EXPECT_EQ(rows[static_cast<std::size_t>(row)].second, address + ", " + networkOf(row));
    }
    EXPECT_EQ(textQueries(), 16);
    choice->setChecked(false);

    // Off again: the statistics window asks nothing either.
    const auto plain = StatisticsAddresses(
        4, [&](int row) { return row == 3 ? target_ : routers_[static_cast<std::size_t>(row)]; });
    ASSERT_EQ(plain.size(), 4U);
    EXPECT_EQ(plain[0].first, routers_[0]);
    EXPECT_EQ(textQueries(), 16);

    // Chosen, of the public service: the lab's benchmark addresses are never asked of it.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Pelorin"),
              QStringLiteral("pelorin"))
        .remove(QStringLiteral("networks/zone"));
    choice->setChecked(true);
    ASSERT_TRUE(trace());
    EXPECT_EQ(Tip(list, 0), Shown()[0]);
    const auto publicRows = StatisticsAddresses(
        4, [&](int row) { return row == 3 ? target_ : routers_[static_cast<std::size_t>(row)]; });
    ASSERT_EQ(publicRows.size(), 4U);
    EXPECT_EQ(publicRows[1].first, routers_[1]);
    EXPECT_EQ(textQueries(), 16);
    choice->setChecked(false);
}

// ---- lab: --routers 3 --icmp-extensions --mpls 2 ----------------------------------------------

// What each router said of itself follows the line in its tooltip and in what a screen reader
// hears: the interface the probe came in on, and router 2's label stack. The lines themselves
// stay as they are. Over IPv4, then IPv6.
class RouterExtensions : public LabWindow {};

TEST_F(RouterExtensions, FollowTheLineInItsTooltipAndDescription) {
    const std::string labels = "\nétiquettes MPLS\u00a0: 16004 (TC 0, TTL 1)";
    for (const bool v6 : {false, true}) {
        const std::vector<std::string> routers = v6 ? Words(Env("PELORIN_LAB_ROUTERS6")) : routers_;
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        ASSERT_EQ(routers.size(), 3U);
        Type(v6 ? Env("PELORIN_LAB_TARGET6") : target_);
        QTest::mouseClick(Get<QPushButton>("CommandTrace"), Qt::LeftButton);
        ASSERT_TRUE(WaitIdle());
        const std::vector<std::string> lines = Shown();
        ASSERT_EQ(lines.size(), 4U);
        auto* list = Get<QListWidget>("List1");
        for (int hop = 1; hop <= 3; ++hop) {
            const auto at = static_cast<std::size_t>(hop - 1);
            EXPECT_TRUE(lines[at].starts_with(std::to_string(hop) + " ")) << lines[at];
            EXPECT_EQ(lines[at].find('['), std::string::npos) << lines[at];
            const std::string said = lines[at] + "\nreçu sur l'interface r" +
                                     std::to_string(hop - 1) + " (" + routers[at] + ", MTU 1500)" +
                                     (hop == 2 ? labels : "");
            // A tooltip read back as plain text has its no-break spaces as spaces; the
            // description keeps them, and says only what the line does not.
            EXPECT_EQ(Tip(list, hop - 1), std::regex_replace(said, std::regex("\u00a0"), " "));
            EXPECT_EQ(Text(list->item(hop - 1)->data(Qt::AccessibleDescriptionRole).toString()),
                      said.substr(lines[at].size() + 1));
            EXPECT_TRUE(list->item(hop - 1)->toolTip().contains(QStringLiteral("MPLS\u00a0:")) ||
                        hop != 2);
        }
        EXPECT_EQ(Tip(list, 3), lines[3]);
        // The statistics window says the same after each row's address.
        const auto said = [&](int row) {
            const auto at = static_cast<std::size_t>(row);
            return row == 3 ? std::string()
                            : "\nreçu sur l'interface r" + std::to_string(row) + " (" +
                                  routers[at] + ", MTU 1500)" + (row == 1 ? labels : "");
        };
        std::string shot = Env("PELORIN_WINDOW_SCREENSHOT");
        if (!shot.empty() && !v6) {
            shot.insert(shot.rfind('.'), "-statistics");
        } else {
            shot.clear();
        }
        const auto rows = StatisticsAddresses(4, said, shot);
        ASSERT_EQ(rows.size(), 4U);
        for (int row = 0; row < 3; ++row) {
            const auto at = static_cast<std::size_t>(row);
            EXPECT_EQ(rows[at].first, routers[at] + said(row));
            EXPECT_EQ(rows[at].second,
                      std::regex_replace(routers[at] + said(row), std::regex("\n"), ", "));
        }
        EXPECT_EQ(rows[3].first, v6 ? Env("PELORIN_LAB_TARGET6") : target_);
        if (!v6) {
            // The tooltip as the user sees it, for the record.
            const std::string path = Env("PELORIN_WINDOW_SCREENSHOT");
            if (!path.empty()) {
                const QRect row = list->visualItemRect(list->item(1));
                QToolTip::showText(list->viewport()->mapToGlobal(row.center()),
                                   list->item(1)->toolTip(), list);
                QTest::qWait(300);
                EXPECT_TRUE(form_.screen()->grabWindow(0).save(QString::fromStdString(path)));
                QToolTip::hideText();
            }
        }
    }
}

}  // namespace
