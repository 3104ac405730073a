// "Sauvegarder" in the real window after a real trace through the lab's three routers, in an
// X server; only the dialog's answer and the clock are fixed.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/fixed_clock.h"
#include "tests/support/gui_test_support.h"
#include "window/Form1.h"

namespace {

using namespace std::chrono;

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new GuiTest::ApplicationEnvironment);

class AnsweringDialog final : public Toolkit::SaveDialog {
  public:
    std::string path;
    std::string proposed;
    void ShowSave() override {
        proposed = FileName;
        FileName = path;
    }
};

using TestSupport::FixedClock;

using GuiTest::Env;
using GuiTest::Words;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

using GuiTest::WaitUntil;

std::string Padded(std::string text, std::size_t width) {
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

class WindowSave : public testing::Test {
  protected:
    void SetUp() override {
        if (Env("PELORIN_LAB_TARGET").empty()) {
            GTEST_SKIP() << "runs inside the network lab only";
        }
        form_.SetSaveDialog(&dialog_);
        form_.SetClock(&clock_);
        form_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
        textIP_ = form_.findChild<QLineEdit*>(QStringLiteral("TextIP"));
        trace_ = form_.findChild<QPushButton*>(QStringLiteral("CommandTrace"));
        sav_ = form_.findChild<QPushButton*>(QStringLiteral("sav"));
        ASSERT_TRUE(textIP_ && trace_ && sav_);
    }

    void Trace(const std::string& target) {
        textIP_->setText(QString::fromStdString(target));
        QTest::mouseClick(trace_, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return sav_->isEnabled() && !form_.Busy(); }, 60000))
            << "the trace did not end";
    }

    QTemporaryDir temp_;
    std::string folder_ = temp_.path().toStdString();
    AnsweringDialog dialog_;
    FixedClock clock_;
    Form1 form_;
    QLineEdit* textIP_ = nullptr;
    QPushButton* trace_ = nullptr;
    QPushButton* sav_ = nullptr;
};

TEST_F(WindowSave, WritesWhatTheWindowShows) {
    const std::string target = Env("PELORIN_LAB_TARGET");
    const std::string name = Env("PELORIN_LAB_TARGET_NAME");
    const std::vector<std::string> routers = Words(Env("PELORIN_LAB_ROUTERS"));
    const std::vector<std::string> names = Words(Env("PELORIN_LAB_ROUTER_NAMES"));
    ASSERT_EQ(routers.size(), 3u);
    Trace(name);

    // Edited after the trace: the proposal follows the box, the report the traced target.
    textIP_->setText(QStringLiteral("edited/name"));
    dialog_.path = folder_ + "/rapport.txt";
    QTest::mouseClick(sav_, Qt::LeftButton);
    EXPECT_EQ(dialog_.proposed, "trace-de-edited_name.txt");

    std::string expected =
        "-----------------------------------------------------------------\r\n"
        "Pelorin Version 1.0 - par l'équipe Pelorin\r\n"
        "Projet Pelorin : le chemin des paquets, routeur par routeur\r\n"
        "Traceroute de  : " +
        name +
        "         \r\n"
        "Effectué le    : lundi 19 août 2002 14:05:09\r\n"
        "-----------------------------------------------------------------\r\n"
        "\r\n";
    // The hop lines as the window lists them, which must be the lab's route.
    const std::vector<std::string> shown = form_.ListBox().Lines();
    ASSERT_EQ(shown.size(), 4u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string address = i < 3 ? routers[i] : target;
        const std::string host = i < 3 ? names[i] : name;
        EXPECT_TRUE(std::regex_match(
            shown[i], std::regex(Padded(std::to_string(i + 1), 4) + "[0-9]+ ms *" +
                                 std::regex_replace(Padded(address, 16), std::regex("\\."), "\\.") +
                                 std::regex_replace(host, std::regex("\\."), "\\."))))
            << shown[i];
        expected += shown[i] + "\r\n";
    }
    EXPECT_EQ(ReadFile(folder_ + "/rapport.txt"), expected);
    EXPECT_EQ(form_.findChildren<QMessageBox*>().size(), 0);
}

TEST_F(WindowSave, AFailedSaveShowsOneFrenchMessage) {
    Trace(Env("PELORIN_LAB_TARGET"));
    const std::string path = folder_ + "/missing/rapport.txt";
    dialog_.path = path;
    QTest::mouseClick(sav_, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form_.findChildren<QMessageBox*>().size() == 1; }, 5000));
    QMessageBox* box = form_.findChildren<QMessageBox*>().front();
    EXPECT_EQ(box->text().toStdString(), "Le rapport n'a pas pu être enregistré dans «\u00A0" +
                                             path + "\u00A0» : dossier inexistant.");
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
    box->close();
}

}  // namespace
