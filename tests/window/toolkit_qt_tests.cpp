// The list box over QListWidget and the background calls, in a real X server.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QListWidget>
#include <QObject>
#include <QThread>

#include "tests/support/gui_test_support.h"
#include "toolkit/qt/qt_background_calls.h"
#include "toolkit/qt/qt_list_box.h"

namespace {

using namespace GuiTest;
using namespace std::chrono_literals;

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

class QtListBoxTest : public testing::Test {
  protected:
    void SetUp() override {
        widget_.resize(300, 120);
        widget_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget_));
    }

    std::vector<std::string> Shown() const {
        std::vector<std::string> rows;
        for (int i = 0; i < widget_.count(); ++i) {
            rows.push_back(Text(widget_.item(i)->text()));
        }
        return rows;
    }

    QListWidget widget_;
    Toolkit::QtListBox list_{widget_};
};

// A trace writes from its own thread and reads back what it wrote at once; the widget follows
// in call order on its own thread.
TEST_F(QtListBoxTest, WritesFromAnotherThreadArriveInOrder) {
    list_.AddItem("old line");
    std::vector<int> countsSeen;
    std::thread writer([&] {
        list_.Clear();
        list_.SetFontName("Courier New");
        for (int i = 1; i <= 60; ++i) {
            list_.AddItem("hop " + std::to_string(i) + " é");
            countsSeen.push_back(list_.ListCount());
            list_.SetListIndex(i - 1);
        }
    });
    writer.join();

    std::vector<std::string> expected;
    for (int i = 1; i <= 60; ++i) {
        expected.push_back("hop " + std::to_string(i) + " é");
        EXPECT_EQ(countsSeen[static_cast<std::size_t>(i - 1)], i);
    }
    EXPECT_EQ(list_.Lines(), expected);
    EXPECT_EQ(list_.List(59), "hop 60 é");
    ASSERT_TRUE(WaitUntil([&] { return SelectedRow(widget_) == 59; }, 5000));
    EXPECT_EQ(Shown(), expected);
    EXPECT_TRUE(widget_.item(59)->isSelected());
    // Selecting the last line brings it into view.
    const QRect row = widget_.visualItemRect(widget_.item(59));
    EXPECT_TRUE(widget_.viewport()->rect().contains(row)) << row.y();
}

TEST_F(QtListBoxTest, OutOfRangeIndexesAreRefused) {
    list_.AddItem("a");
    list_.AddItem("b");
    for (int index : {-2, 2, 100}) {
        EXPECT_THROW(list_.SetListIndex(index), std::out_of_range) << index;
        EXPECT_THROW((void)list_.List(index), std::out_of_range) << index;
    }
    EXPECT_THROW((void)list_.List(-1), std::out_of_range);
    list_.SetListIndex(-1);
    EXPECT_EQ(SelectedRow(widget_), -1);
    list_.SetListIndex(1);
    EXPECT_EQ(SelectedRow(widget_), 1);
    EXPECT_EQ(list_.ListIndex(), 1);
}

// Selecting a line in a list without the keyboard moves no focus: the line is selected, not
// made current, which assistive technology would take for the focus.
TEST_F(QtListBoxTest, SelectingALineMovesNoFocus) {
    list_.AddItem("a");
    list_.AddItem("b");
    EXPECT_FALSE(widget_.hasFocus());
    list_.SetListIndex(1);
    EXPECT_EQ(SelectedRow(widget_), 1);
    EXPECT_EQ(widget_.currentRow(), -1);
}

// Where "Courier New" is missing the columns must still line up: a fixed-pitch face stands in.
TEST_F(QtListBoxTest, FontFaceFallsBackToFixedPitch) {
    for (const char* face : {"Courier New", "No Such Face Pelorin"}) {
        list_.SetFontName(face);
        EXPECT_TRUE(LinesUpInColumns(widget_.font()))
            << face << " -> " << Text(QFontInfo(widget_.font()).family());
    }
}

TEST_F(QtListBoxTest, WritingAfterDetachStopsTheWriter) {
    list_.AddItem("kept");
    list_.Detach();
    EXPECT_THROW(list_.AddItem("lost"), Toolkit::ListBoxClosed);
    EXPECT_THROW(list_.Clear(), Toolkit::ListBoxClosed);
    EXPECT_THROW(list_.SetListIndex(0), Toolkit::ListBoxClosed);
    EXPECT_EQ(list_.ListCount(), 1);
    EXPECT_EQ(list_.List(0), "kept");
    EXPECT_EQ(widget_.count(), 1);
}

TEST(BackgroundCalls, ResultArrivesOnTheReceiversThread) {
    QObject receiver;
    Toolkit::BackgroundCalls calls(receiver);
    Qt::HANDLE workThread = nullptr;
    Qt::HANDLE doneThread = nullptr;
    std::string result;
    calls.Start(
        [&] {
            workThread = QThread::currentThreadId();
            return std::string("fait");
        },
        [&](std::string value) {
            doneThread = QThread::currentThreadId();
            result = value;
        });
    EXPECT_EQ(calls.Pending(), 1);
    ASSERT_TRUE(WaitUntil([&] { return calls.Pending() == 0; }, 5000));
    EXPECT_EQ(result, "fait");
    EXPECT_EQ(doneThread, QThread::currentThreadId());
    EXPECT_NE(workThread, QThread::currentThreadId());
}

TEST(BackgroundCalls, AThrowingCallStillCompletesWithAnEmptyResult) {
    QObject receiver;
    Toolkit::BackgroundCalls calls(receiver);
    bool done = false;
    std::string result = "unchanged";
    calls.Start([]() -> std::string { throw std::logic_error("boom"); },
                [&](std::string value) {
                    done = true;
                    result = value;
                });
    ASSERT_TRUE(WaitUntil([&] { return done; }, 5000));
    EXPECT_EQ(result, "");
}

// The owner may go while its call still blocks: the result is dropped, the thread ends alone.
TEST(BackgroundCalls, ResultsOfAGoneOwnerAreDropped) {
    ASSERT_TRUE(WaitUntil([] { return Toolkit::BackgroundCalls::ThreadsRunning() == 0; }, 5000));
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    {
        auto receiver = std::make_unique<QObject>();
        auto calls = std::make_unique<Toolkit::BackgroundCalls>(*receiver);
        calls->Start(
            [] {
                std::this_thread::sleep_for(200ms);
                return 1;
            },
            [delivered](int) { *delivered = true; });
        EXPECT_EQ(Toolkit::BackgroundCalls::ThreadsRunning(), 1);
        calls.reset();
        receiver.reset();
    }
    ASSERT_TRUE(WaitUntil([] { return Toolkit::BackgroundCalls::ThreadsRunning() == 0; }, 5000));
    QTest::qWait(50);
    EXPECT_FALSE(*delivered);
}

}  // namespace
