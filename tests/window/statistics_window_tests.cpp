// The « Statistiques » window in a real X server, its rounds over a network that answers in
// real time as a script says: the table as answers come, the selection kept, the marks, the
// keys, the names a screen reader hears, and « Sauvegarder » through the atomic file.

#include "window/statistics_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "probe/ip_status.h"
#include "probe/trace_stop.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/scripted_network.h"
#include "window/Form1.h"

namespace {

using namespace std::chrono_literals;
using GuiTest::WaitUntil;
using Pinger::Clock;
using Pinger::HostAddress;
namespace IpStatus = Pinger::IpStatus;

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new GuiTest::ApplicationEnvironment);

using TestSupport::Node;
constexpr HostAddress Target = Node(3);

// Three routers and the target, answering 2 ms a hop after the send and up to 2 ms a hop
// later, by round; router 2 keeps its answer in every other round; round numbers from the
// sequences. On the real clock, not the scripted network's: the window is watched while the
// rounds run.
class RealTimeNetwork final : public Pinger::TraceNetwork {
  public:
    explicit RealTimeNetwork(Pinger::TraceStop* stop) : stop_(stop) {}
    Clock::time_point Now() override { return Clock::now(); }
    std::uint16_t FirstSequence() override { return 100; }
    Pinger::ProbeSent Send(std::int32_t ttl, std::uint16_t sequence) override {
        const int round = (sequence - 100) / 50 + 1;
        const auto now = Clock::now();
        if (!(ttl == 2 && round % 2 == 1)) {
            const bool router = ttl <= 3;
            answers_.push_back({sequence,
                                {router ? IpStatus::TtlExpiredTransit : IpStatus::Success,
                                 router ? Node(ttl - 1) : Target},
                                now + 2ms * std::min(ttl, 4) + 1ms * (round % 3) * ttl});
        }
        return {IpStatus::Success, now};
    }
    void LookUp(std::int32_t key, const Pinger::IpAddress& address) override {
        names_.push_back({key, "r" + std::to_string(((address.Host() >> 16) & 0xff) + 1) + ".lab"});
    }
    Pinger::TraceNews Wait(Clock::time_point until) override {
        Pinger::TraceNews news;
        for (;;) {
            const auto now = Clock::now();
            std::erase_if(answers_, [&](const Pinger::ProbeAnswer& a) {
                return a.at <= now ? (news.answers.push_back(a), true) : false;
            });
            news.names = std::move(names_);
            names_.clear();
            if (!news.answers.empty() || !news.names.empty() || now >= until || Stopped()) {
                news.readUpTo = now;
                return news;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, 2ms));
        }
    }
    bool Stopped() override { return stop_ != nullptr && stop_->Requested(); }

  private:
    Pinger::TraceStop* stop_;
    std::vector<Pinger::ProbeAnswer> answers_;
    std::vector<Pinger::NameAnswer> names_;
};

Pinger::RoundsSummary Scripted(const std::string&, const Pinger::RoundsOptions& options,
                               Pinger::RoundsObserver& observer, Pinger::TraceStop* stop) {
    RealTimeNetwork network(stop);
    return Pinger::RunRounds(Target, options, network, observer, 1000ms);
}

class ChosenPath final : public Toolkit::SaveDialog {
  public:
    explicit ChosenPath(std::string path) : path_(std::move(path)) {}
    void ShowSave() override {
        proposed = FileName;
        FileName = path_;
    }
    std::string proposed;

  private:
    std::string path_;
};

struct Opened {
    explicit Opened(int rounds) : window(new Pelorin::StatisticsWindow("cible.lab")) {
        window->SetRunner(Scripted);
        window->SetInterval(100ms);
        window->findChild<QSpinBox*>(QStringLiteral("rounds"))->setValue(rounds);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }
    ~Opened() { window->close(); }
    QTableView* Table() { return window->findChild<QTableView*>(QStringLiteral("table")); }
    QString Cell(int row, int column) {
        return window->Model().data(window->Model().index(row, column), Qt::DisplayRole).toString();
    }
    Pelorin::StatisticsWindow* window;  // deletes itself on close
};

TEST(StatisticsWindow, RoundsFillTheTableWithMarksAndSaveWritesIt) {
    Opened opened(12);
    QTest::keyClick(opened.window, Qt::Key_F5);
    ASSERT_TRUE(opened.window->Running());
    ASSERT_TRUE(WaitUntil([&] { return !opened.window->Running(); }, 10000));
    const auto& model = opened.window->Model();
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(opened.Cell(1, Pelorin::StatisticsModel::Sent), "12");
    EXPECT_EQ(opened.Cell(1, Pelorin::StatisticsModel::Received), "6");
    EXPECT_TRUE(opened.Cell(1, Pelorin::StatisticsModel::Loss).endsWith(" *"));
    EXPECT_EQ(model.data(model.index(1, Pelorin::StatisticsModel::Loss), Qt::BackgroundRole)
                  .value<QColor>(),
              QColor(0xff, 0xdd, 0x88));
    EXPECT_FALSE(
        model.data(model.index(2, Pelorin::StatisticsModel::Loss), Qt::BackgroundRole).isValid());
    EXPECT_EQ(opened.Cell(3, Pelorin::StatisticsModel::Address), "198.18.3.2");
    EXPECT_EQ(opened.Cell(0, Pelorin::StatisticsModel::Name), "r1.lab");
    // The spread column has its figures and the common scale for the bar.
    const QVariantList spread = model
                                    .data(model.index(3, Pelorin::StatisticsModel::Spread),
                                          Pelorin::StatisticsModel::SpreadRole)
                                    .toList();
    ASSERT_EQ(spread.size(), 4);
    EXPECT_GE(spread[2].toDouble(), spread[0].toDouble());
    EXPECT_EQ(spread[3].toDouble(), spread[2].toDouble());  // the deepest hop is the slowest

    // A row as a screen reader hears it, the mark in words.
    const QString row = model.RowText(1);
    EXPECT_TRUE(row.startsWith(QStringLiteral("Saut\u00a0: 2, Adresse\u00a0: 198.18.1.2")))
        << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("le routeur limite ses réponses")))
        << row.toStdString();

    const QString shot = QDir::temp().filePath(QStringLiteral("pelorin-statistiques.png"));
    opened.window->grab().save(shot);
    std::cout << "screenshot: " << shot.toStdString() << "\n";

    const std::string path =
        QDir::temp().filePath(QStringLiteral("pelorin-stats.txt")).toStdString();
    QFile::remove(QString::fromStdString(path));
    ChosenPath dialog(path);
    opened.window->SetSaveDialog(&dialog);
    QTest::keyClick(opened.window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialog.proposed, "statistiques-de-cible.lab.txt");
    std::ifstream file(path, std::ios::binary);
    std::stringstream saved;
    saved << file.rdbuf();
    EXPECT_EQ(saved.str(), opened.window->TableText());
    EXPECT_NE(saved.str().find("Tours         \u00a0: 12, à 0,1 s d'intervalle\r\n"),
              std::string::npos)
        << saved.str();
    EXPECT_NE(saved.str().find("\r\n   2  198.18.1.2  r2.lab"), std::string::npos) << saved.str();
    EXPECT_NE(saved.str().find("* le routeur limite ses réponses\u00a0; les paquets passent\r\n"),
              std::string::npos);
    opened.window->SetSaveDialog(nullptr);
}

TEST(StatisticsWindow, UntilStoppedTheSelectionStaysAndEscapeStops) {
    Opened opened(0);
    QTest::keyClick(opened.window, Qt::Key_F5);
    ASSERT_TRUE(WaitUntil([&] { return opened.window->Model().rowCount() == 4; }, 5000));
    QTableView* table = opened.Table();
    table->setFocus();
    table->selectRow(2);
    const QString before = opened.Cell(2, Pelorin::StatisticsModel::Sent);
    // Rounds go on: the row's figures change while it stays the one selected.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return opened.Cell(2, Pelorin::StatisticsModel::Sent).toInt() >= before.toInt() + 3;
        },
        5000));
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 2);
    EXPECT_TRUE(opened.window->Running());
    EXPECT_FALSE(opened.window->findChild<QPushButton*>(QStringLiteral("save"))->isEnabled());

    QTest::keyClick(opened.window, Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !opened.window->Running(); }, 2000));
    const QString stopped = opened.Cell(2, Pelorin::StatisticsModel::Sent);
    QTest::qWait(300);
    EXPECT_EQ(opened.Cell(2, Pelorin::StatisticsModel::Sent), stopped);  // nothing after the stop
    EXPECT_TRUE(opened.window->findChild<QPushButton*>(QStringLiteral("save"))->isEnabled());
}

// Entrée (the main key and the keypad's) on a focused button presses it, as Espace does: on
// « Démarrer » the rounds start, on « Arrêter » they stop.
TEST(StatisticsWindow, EnterPressesTheFocusedButton) {
    const struct {
        const char* said;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Entrée", Qt::Key_Return, Qt::NoModifier},
                {"Entrée du pavé", Qt::Key_Enter, Qt::KeypadModifier},
                {"Espace", Qt::Key_Space, Qt::NoModifier}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.said);
        Opened opened(0);
        auto* start = opened.window->findChild<QPushButton*>(QStringLiteral("start"));
        auto* stop = opened.window->findChild<QPushButton*>(QStringLiteral("stop"));
        start->setFocus();
        QTest::keyClick(start, key.key, key.modifiers);
        ASSERT_TRUE(WaitUntil([&] { return opened.window->Running(); }, 2000)) << "not started";
        stop->setFocus();
        QTest::keyClick(stop, key.key, key.modifiers);
        EXPECT_TRUE(WaitUntil([&] { return !opened.window->Running(); }, 2000)) << "not stopped";
    }
}

TEST(StatisticsWindow, EveryControlIsNamedForAScreenReader) {
    Opened opened(1);
    for (QWidget* widget : opened.window->findChildren<QWidget*>()) {
        if (qobject_cast<QPushButton*>(widget) || qobject_cast<QSpinBox*>(widget) ||
            qobject_cast<QTableView*>(widget)) {
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
            EXPECT_FALSE(widget->accessibleDescription().isEmpty())
                << widget->objectName().toStdString();
            EXPECT_NE(widget->focusPolicy(), Qt::NoFocus) << widget->objectName().toStdString();
        }
    }
    // Each column's header is French, and the spread column says what its bar shows.
    const auto& model = opened.window->Model();
    EXPECT_EQ(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Perte");
    EXPECT_EQ(model.headerData(12, Qt::Horizontal, Qt::DisplayRole).toString(), "Gigue");
    EXPECT_EQ(model.headerData(13, Qt::Horizontal, Qt::DisplayRole).toString(), "Aller-retour");
    EXPECT_EQ(model.headerData(13, Qt::Horizontal, Qt::ToolTipRole).toString(),
              "Aller-retour (meilleur, moyen, pire)");
}

// A target without address: nothing probed, the rounds end at once and the window says why.
TEST(StatisticsWindow, ATargetWithoutAddressSaysSoAndEnds) {
    Opened opened(0);
    opened.window->SetRunner([](const std::string&, const Pinger::RoundsOptions& options,
                                Pinger::RoundsObserver& observer, Pinger::TraceStop* stop) {
        RealTimeNetwork network(stop);
        return Pinger::RunRounds(Pinger::IpAddress(), options, network, observer, 1000ms);
    });
    opened.window->Start();
    ASSERT_TRUE(WaitUntil([&] { return !opened.window->Running(); }, 2000));
    EXPECT_EQ(opened.window->Model().rowCount(), 0);
    const QString status = opened.window->findChild<QLabel*>(QStringLiteral("status"))->text();
    EXPECT_EQ(status,
              QStringLiteral("la cible «\u00a0cible.lab\u00a0» ne se résout en aucune adresse"))
        << status.toStdString();
}

// The main window opens it with Ctrl+T for the target in its box, rounds running at once, here
// to the loopback address over the real socket.
TEST(StatisticsWindow, CtrlTInTheMainWindowOpensItForTheTarget) {
    Form1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* box = form.findChild<QLineEdit*>(QStringLiteral("TextIP"));
    ASSERT_NE(box, nullptr);
    box->setText(QStringLiteral("127.0.0.1"));
    QTest::keyClick(&form, Qt::Key_T, Qt::ControlModifier);
    auto* statistics = form.findChild<Pelorin::StatisticsWindow*>();
    ASSERT_NE(statistics, nullptr);
    EXPECT_TRUE(statistics->isVisible());
    EXPECT_TRUE(statistics->windowTitle().contains(QStringLiteral("127.0.0.1")))
        << statistics->windowTitle().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return statistics->Model().rowCount() == 1; }, 5000));
    EXPECT_EQ(statistics->Model().data(statistics->Model().index(0, 1), Qt::DisplayRole).toString(),
              "127.0.0.1");
    EXPECT_TRUE(statistics->Running());  // until stopped
    // The keyboard is in it, on the table: Échap, pressed where the keys go, stops it.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == statistics; }, 3000));
    EXPECT_EQ(QApplication::focusWidget(), statistics->findChild<QTableView*>("table"));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !statistics->Running(); }, 3000));
    statistics->close();
    // An empty box opens nothing.
    box->clear();
    QTest::keyClick(&form, Qt::Key_T, Qt::ControlModifier);
    QTest::qWait(50);
    EXPECT_EQ(form.findChildren<Pelorin::StatisticsWindow*>().size(), 0);
}

}  // namespace
