#pragma once

// Shared by the tests that drive Qt widgets: the application object, waiting with a bound, finding
// controls.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "tests/support/lab_env.h"

namespace GuiTest {

using LabEnv::Env;
using LabEnv::Words;

// The user's configuration folder of the tests' windows: a folder of their own, empty at the
// start, never the user's.
inline QString SettingsFolder() {
    static const QTemporaryDir folder;
    return folder.path();
}

class ApplicationEnvironment final : public testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "window_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, SettingsFolder());
    }
    void TearDown() override { delete app_; }

  private:
    QApplication* app_ = nullptr;
};

// Runs the event loop until `done` holds or `timeoutMs` has passed; true when it holds.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

template <class T>
T* Control(QWidget& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) {
        ADD_FAILURE() << "no control named " << name;
    }
    return control;
}

// Columns line up when every character the trace prints takes the same width.
inline bool LinesUpInColumns(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("MMMMMMMMMM"));
    for (const char* run : {"iiiiiiiiii", "          ", "0000000000", "..........", "llllllllll"}) {
        if (metrics.horizontalAdvance(QString::fromLatin1(run)) != width) {
            return false;
        }
    }
    return true;
}

// The one selected line of a list, -1 when none is.
inline int SelectedRow(const QListWidget& list) {
    const QList<QListWidgetItem*> selected = list.selectedItems();
    return selected.size() == 1 ? list.row(selected.front()) : -1;
}

inline std::string Text(const QString& text) {
    return text.toStdString();
}

}  // namespace GuiTest
