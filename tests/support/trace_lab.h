#pragma once

// What the trace's lab tests share: running a trace into a list that must never be read back,
// with 16 probes in flight against one at a time, and checking its lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "probe/pinger.h"
#include "toolkit/memory_list_box.h"

namespace TraceLab {

// In an expected line, the status column of a hop that answered: its time varies.
inline const std::string Rtt = "<rtt>   ";
inline constexpr std::size_t StatusAt = 4;
inline const std::regex TimeWord("^[0-9]+ ms$");

// Forwards the writes to a list the test inspects, and counts reads: a trace must never read
// its list back, or a list that queues its updates to the window's thread would not do.
class WriteOnlyList final : public Toolkit::ListBox {
  public:
    void Clear() override { shown.Clear(); }
    void SetFontName(const std::string& face) override { shown.SetFontName(face); }
    void AddItem(const std::string& line) override { shown.AddItem(line); }
    void SetListIndex(int index) override { shown.SetListIndex(index); }
    int ListCount() const override {
        ++reads;
        return shown.ListCount();
    }
    std::string List(int index) const override {
        ++reads;
        return shown.List(index);
    }

    Toolkit::MemoryListBox shown;
    mutable int reads = 0;
};

// What runs while a trace pumps events, given the number of lines shown.
using WhilePumping = std::function<void(int lines)>;

// Records, at each pump, how many lines were shown and which one was selected.
class RecordingPump final : public Toolkit::EventPump {
  public:
    RecordingPump(const Toolkit::MemoryListBox& list, WhilePumping hook)
        : list_(list), hook_(std::move(hook)) {}
    void DoEvents() override {
        seen.emplace_back(list_.ListCount(), list_.ListIndex());
        if (hook_) {
            hook_(list_.ListCount());
        }
    }
    std::vector<std::pair<int, int>> seen;

  private:
    const Toolkit::MemoryListBox& list_;
    WhilePumping hook_;
};

// The client's hosts file, edited in place (the namespace sees it through a bind mount, so it
// must keep its inode) and restored afterwards.
class HostsFile {
  public:
    HostsFile() : original_(Read()) {}
    ~HostsFile() { Write(original_); }
    HostsFile(const HostsFile&) = delete;
    HostsFile& operator=(const HostsFile&) = delete;

    bool Has(const std::string& line) const { return original_.find(line) != std::string::npos; }
    // Overwrites the line in place with one of the same length (padded with spaces), so that
    // a lookup running meanwhile reads the old line or the new one, never a cut file.
    void Replace(const std::string& line, const std::string& by) const {
        ASSERT_LE(by.size(), line.size());
        const std::string text = Read();
        const std::size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << "no line [" << line << "] in " << Path;
        std::string padded = by.empty() ? "#" : by;
        padded.resize(line.size(), ' ');
        std::fstream file(Path, std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(at));
        file.write(padded.data(), static_cast<std::streamsize>(padded.size()));
        EXPECT_TRUE(file.flush()) << "cannot write " << Path;
    }

  private:
    static constexpr const char* Path = "/etc/hosts";
    static std::string Read() {
        std::ifstream in(Path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const std::string& text) {
        std::ofstream out(Path, std::ios::trunc);
        out << text;
        EXPECT_TRUE(out.flush()) << "cannot write " << Path;
    }
    std::string original_;
};

// The lines with every round-trip time blanked out.
inline std::vector<std::string> WithoutTimes(std::vector<std::string> lines) {
    for (std::string& line : lines) {
        line = std::regex_replace(line, std::regex("^(.{4})[0-9]+ ms +"), "$1<rtt>   ");
    }
    return lines;
}

// Runs a trace into a list holding an earlier trace's line, checks how it used the list and
// the pump, and returns the lines. Unless the target moves meanwhile, the trace runs again
// with one probe at a time, which must give the same lines apart from the times.
// Where one probe at a time would take too long (a silent target), only its first
// `compareHops` lines are compared.
inline std::vector<std::string> Trace(const std::string& target, std::int32_t maxHops,
                                      WhilePumping whilePumping = {},
                                      std::int32_t compareHops = 255) {
    if (!whilePumping) {
        Toolkit::MemoryListBox one;
        Toolkit::NoEvents none;
        Pinger::TraceOptions options;
        options.maxHops = std::min(maxHops, compareHops);
        options.inFlight = 1;
        Pinger::TraceRoute(Pinger::ResolveTarget(target), options, one, none);
        const std::vector<std::string> sixteen = Trace(target, maxHops, [](int) {});
        const std::vector<std::string> compared(
            sixteen.begin(),
            sixteen.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(sixteen.size()),
                                                       options.maxHops));
        EXPECT_EQ(WithoutTimes(compared), WithoutTimes(one.Lines()))
            << "16 probes in flight against one at a time";
        return sixteen;
    }
    WriteOnlyList list;
    list.AddItem("a line of an earlier trace");
    list.SetFontName("Arial");
    RecordingPump pump(list.shown, std::move(whilePumping));

    Pinger::TraceRoute(target, maxHops, list, pump);

    EXPECT_EQ(list.reads, 0) << "the trace read its list back";
    EXPECT_EQ(list.shown.FontName(), "Courier New");
    std::vector<std::pair<int, int>> everyLineShownThenPumped;
    for (int i = 1; i <= list.shown.ListCount(); ++i) {
        everyLineShownThenPumped.emplace_back(i, i - 1);
    }
    EXPECT_EQ(pump.seen, everyLineShownThenPumped) << "pairs of (lines shown, selected line)";
    return list.shown.Lines();
}

inline std::string Listing(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  [" + line + "]\n";
    }
    return text;
}

// Every line exactly as expected, except that an Rtt status column takes any "N ms" word
// padded to the column.
inline void ExpectLines(const std::vector<std::string>& actual,
                        const std::vector<std::string>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << "lines:\n" << Listing(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + " [" + actual[i] + "]");
        if (expected[i].compare(StatusAt, Rtt.size(), Rtt) != 0) {
            EXPECT_EQ(actual[i], expected[i]);
            continue;
        }
        ASSERT_GE(actual[i].size(), StatusAt + Rtt.size());
        EXPECT_EQ(actual[i].substr(0, StatusAt), expected[i].substr(0, StatusAt));
        std::string status = actual[i].substr(StatusAt, Rtt.size());
        status.erase(status.find_last_not_of(' ') + 1);
        EXPECT_TRUE(std::regex_match(status, TimeWord)) << "status [" << status << "]";
        EXPECT_EQ(actual[i].substr(StatusAt + Rtt.size()),
                  expected[i].substr(StatusAt + Rtt.size()));
    }
}

}  // namespace TraceLab
