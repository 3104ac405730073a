// The report text, byte for byte. Run with TZ=UTC0 so that local time is the moment's UTC time.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLocale>

#include "window/report.h"

namespace {

using namespace std::chrono;

const std::string kRule = "-----------------------------------------------------------------\r\n";

system_clock::time_point Moment(year_month_day date, hours h, minutes m, seconds s) {
    return sys_days(date) + h + m + s;
}

const system_clock::time_point kAugust19 = Moment(2002y / August / 19, 14h, 5min, 9s);

const std::vector<std::string> kTrace = {
    "1   0 ms    198.18.0.2      r1.pelorin.lab",
    "2   Timeout                 ",
    "3   1 ms    198.18.2.2      ",
    "4   0 ms    198.18.3.2      target.pelorin.lab",
};

std::string Banner() {
    return "Pelorin Version 1.0 - par l'équipe Pelorin\r\n"
           "Projet Pelorin : le chemin des paquets, routeur par routeur\r\n";
}

TEST(ReportText, FrenchReportByteForByte) {
    const std::string expected = kRule + Banner() +
                                 "Traceroute de  : target.pelorin.lab         \r\n"
                                 "Effectué le    : lundi 19 août 2002 14:05:09\r\n" +
                                 kRule +
                                 "\r\n"
                                 "1   0 ms    198.18.0.2      r1.pelorin.lab\r\n"
                                 "2   Timeout                 \r\n"
                                 "3   1 ms    198.18.2.2      \r\n"
                                 "4   0 ms    198.18.3.2      target.pelorin.lab\r\n";
    EXPECT_EQ(Pelorin::ReportText("target.pelorin.lab", kTrace, kAugust19,
                                  QLocale(QLocale::French, QLocale::France)),
              expected);
}

TEST(ReportText, EmptyNameAndEmptyListKeepTheHeader) {
    const std::string expected = kRule + Banner() +
                                 "Traceroute de  :          \r\n"
                                 "Effectué le    : Monday 19 August 2002 14:05:09\r\n" +
                                 kRule + "\r\n";
    EXPECT_EQ(Pelorin::ReportText("", {}, kAugust19, QLocale::c()), expected);
}

TEST(ReportText, TraceLinesAreCopiedUnchanged) {
    // Blanks, accents and an empty line pass through; only CR LF is added.
    const std::vector<std::string> odd = {"  lead", "", "é trail  ",
                                          "5   Err!    0.0.0.0         "};
    const std::string text = Pelorin::ReportText("h", odd, kAugust19, QLocale::c());
    EXPECT_TRUE(
        text.ends_with("\r\n\r\n  lead\r\n\r\né trail  \r\n5   Err!    0.0.0.0         \r\n"));
    EXPECT_EQ(Pelorin::ReportLines("h", odd, kAugust19, QLocale::c()).size(), 7u + odd.size());
}

struct DateCase {
    const char* name;
    system_clock::time_point moment;
    QLocale locale;
    std::string line5;
};

class ReportDate : public testing::TestWithParam<DateCase> {};

TEST_P(ReportDate, LineFive) {
    const std::vector<std::string> header =
        Pelorin::ReportHeader("x", GetParam().moment, GetParam().locale);
    ASSERT_EQ(header.size(), 7u);
    EXPECT_EQ(header[4], GetParam().line5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportDate,
    testing::Values(DateCase{"FrenchSingleDigitDayAndLeadingZeros",
                             Moment(2002y / August / 5, 9h, 3min, 7s),
                             QLocale(QLocale::French, QLocale::France),
                             "Effectué le    : lundi 5 août 2002 09:03:07"},
                    DateCase{"FrenchMidnightNewYear", Moment(2027y / January / 1, 0h, 0min, 0s),
                             QLocale(QLocale::French, QLocale::France),
                             "Effectué le    : vendredi 1 janvier 2027 00:00:00"},
                    DateCase{"FrenchLastSecondOfDay",
                             Moment(2026y / December / 22, 23h, 59min, 59s),
                             QLocale(QLocale::French, QLocale::France),
                             "Effectué le    : mardi 22 décembre 2026 23:59:59"},
                    DateCase{"CLocale24HourClock", Moment(2002y / August / 19, 21h, 30min, 0s),
                             QLocale::c(), "Effectué le    : Monday 19 August 2002 21:30:00"}),
    [](const testing::TestParamInfo<DateCase>& row) { return row.param.name; });

// The system locale comes from the environment, read once per process: these run in processes
// of their own, started with LC_ALL set (see CMakeLists.txt).
void ExpectSystemLocaleGives(const char* lcAll, const std::string& line5) {
    const char* actual = std::getenv("LC_ALL");
    if (actual == nullptr || std::string(actual) != lcAll) {
        GTEST_SKIP() << "needs LC_ALL=" << lcAll;
    }
    EXPECT_EQ(Pelorin::ReportHeader("x", kAugust19, QLocale::system())[4], line5);
}

TEST(SystemLocale, French) {
    ExpectSystemLocaleGives("fr_FR.UTF-8", "Effectué le    : lundi 19 août 2002 14:05:09");
}

TEST(SystemLocale, C) {
    ExpectSystemLocaleGives("C", "Effectué le    : Monday 19 August 2002 14:05:09");
}

// Only the time category French, as the README tells a user to set it.
TEST(SystemLocale, TimeCategoryOnly) {
    const char* time = std::getenv("LC_TIME");
    if (std::getenv("LC_ALL") != nullptr || time == nullptr || std::string(time) != "fr_FR.UTF-8") {
        GTEST_SKIP() << "needs LC_TIME=fr_FR.UTF-8 and no LC_ALL";
    }
    EXPECT_EQ(Pelorin::ReportHeader("x", kAugust19, QLocale::system())[4],
              "Effectué le    : lundi 19 août 2002 14:05:09");
}

}  // namespace
