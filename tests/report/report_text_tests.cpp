// The report text, byte for byte. Run with TZ=UTC0 so that local time is the moment's UTC time.
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"
#include "report/report_json.h"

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
    EXPECT_EQ(Pelorin::ReportText("target.pelorin.lab", kTrace, kAugust19, "fr_FR.UTF-8"),
              expected);
}

TEST(ReportText, EmptyNameAndEmptyListKeepTheHeader) {
    const std::string expected = kRule + Banner() +
                                 "Traceroute de  :          \r\n"
                                 "Effectué le    : Monday 19 August 2002 14:05:09\r\n" +
                                 kRule + "\r\n";
    EXPECT_EQ(Pelorin::ReportText("", {}, kAugust19, "C"), expected);
}

TEST(ReportText, TraceLinesAreCopiedUnchanged) {
    // Blanks, accents and an empty line pass through; only CR LF is added.
    const std::vector<std::string> odd = {"  lead", "", "é trail  ",
                                          "5   Err!    0.0.0.0         "};
    const std::string text = Pelorin::ReportText("h", odd, kAugust19, "C");
    EXPECT_TRUE(
        text.ends_with("\r\n\r\n  lead\r\n\r\né trail  \r\n5   Err!    0.0.0.0         \r\n"));
    EXPECT_EQ(Pelorin::ReportLines("h", odd, kAugust19, "C").size(), 7u + odd.size());
}

// The locales must be installed (scripts/deps.sh test generates them): without them the names
// would be English and these rows would fail, not skip.
struct DateCase {
    const char* name;
    system_clock::time_point moment;
    const char* locale;
    std::string line5;
};

class ReportDate : public testing::TestWithParam<DateCase> {};

TEST_P(ReportDate, LineFive) {
    const std::vector<std::string> header =
        Pelorin::ReportHeader("x", GetParam().moment, GetParam().locale);
    ASSERT_EQ(header.size(), 7u);
    EXPECT_EQ(header[4], GetParam().line5);
}

const system_clock::time_point kMarch19 = Moment(2001y / March / 19, 8h, 0min, 1s);
const system_clock::time_point kChristmas = Moment(2026y / December / 25, 3h, 14min, 13s);

// What the Qt-based code wrote for these locales, byte for byte (de_DE is ISO-8859-1 inside,
// the report UTF-8 all the same); a locale that is not installed gives the C locale's names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportDate,
    testing::Values(
        DateCase{"FrenchSingleDigitDayAndLeadingZeros", Moment(2002y / August / 5, 9h, 3min, 7s),
                 "fr_FR.UTF-8", "Effectué le    : lundi 5 août 2002 09:03:07"},
        DateCase{"FrenchMidnightNewYear", Moment(2027y / January / 1, 0h, 0min, 0s), "fr_FR.UTF-8",
                 "Effectué le    : vendredi 1 janvier 2027 00:00:00"},
        DateCase{"FrenchLastSecondOfDay", Moment(2026y / December / 22, 23h, 59min, 59s),
                 "fr_FR.UTF-8", "Effectué le    : mardi 22 décembre 2026 23:59:59"},
        DateCase{"FrenchChristmas", kChristmas, "fr_FR.UTF-8",
                 "Effectué le    : vendredi 25 décembre 2026 03:14:13"},
        DateCase{"GermanUtf8", kMarch19, "de_DE.UTF-8",
                 "Effectué le    : Montag 19 März 2001 08:00:01"},
        DateCase{"GermanLatin1Locale", kMarch19, "de_DE",
                 "Effectué le    : Montag 19 März 2001 08:00:01"},
        DateCase{"GermanChristmas", kChristmas, "de_DE",
                 "Effectué le    : Freitag 25 Dezember 2026 03:14:13"},
        DateCase{"CLocale24HourClock", Moment(2002y / August / 19, 21h, 30min, 0s), "C",
                 "Effectué le    : Monday 19 August 2002 21:30:00"},
        DateCase{"CUtf8", kMarch19, "C.UTF-8", "Effectué le    : Monday 19 March 2001 08:00:01"},
        DateCase{"NotInstalled", kMarch19, "xx_XX.UTF-8",
                 "Effectué le    : Monday 19 March 2001 08:00:01"}),
    [](const testing::TestParamInfo<DateCase>& row) { return row.param.name; });

// An empty locale name reads the environment at each report: LC_ALL, else LC_TIME, else LANG,
// as the C library resolves the time category. nullptr: unset.
TEST(ReportDate, FromTheEnvironment) {
    const struct {
        const char* lcAll;
        const char* lcTime;
        const char* lang;
        std::string date;
    } cases[] = {
        {"fr_FR.UTF-8", nullptr, nullptr, "lundi 19 mars 2001 08:00:01"},
        {"C", "fr_FR.UTF-8", "fr_FR.UTF-8", "Monday 19 March 2001 08:00:01"},
        {nullptr, "fr_FR.UTF-8", "C.UTF-8", "lundi 19 mars 2001 08:00:01"},
        {"", "", "de_DE", "Montag 19 März 2001 08:00:01"},
        {nullptr, nullptr, "de_DE.UTF-8", "Montag 19 März 2001 08:00:01"},
        {nullptr, nullptr, "C.UTF-8", "Monday 19 March 2001 08:00:01"},
        {nullptr, nullptr, nullptr, "Monday 19 March 2001 08:00:01"},
        {"xx_XX.UTF-8", nullptr, "fr_FR.UTF-8", "Monday 19 March 2001 08:00:01"},
    };
    const auto set = [](const char* name, const char* value) {
        value == nullptr ? unsetenv(name) : setenv(name, value, 1);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "(unset)") + " LC_TIME=" +
                     (c.lcTime ? c.lcTime : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)"));
        set("LC_ALL", c.lcAll);
        set("LC_TIME", c.lcTime);
        set("LANG", c.lang);
        EXPECT_EQ(Pelorin::ReportDate(kMarch19), c.date);
        EXPECT_EQ(Pelorin::ReportHeader("x", kMarch19)[4], "Effectué le    : " + c.date);
    }
}

// The date in local time, in the report's line 5 and the JSON's "started", under zones other
// than UTC: ahead by a whole hour in winter and two in summer, by hours and a half, and behind
// by hours and a half, where the date is the day before; and at the clock's extremes.
TEST(ReportDate, LocalTimeAndOffsetUnderEachZone) {
    const struct {
        const char* zone;
        system_clock::time_point moment;
        std::string line5;
        std::string started;
    } cases[] = {
        {"UTC0", kChristmas, "vendredi 25 décembre 2026 03:14:13", "2026-12-25T03:14:13+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kChristmas, "vendredi 25 décembre 2026 04:14:13",
         "2026-12-25T04:14:13+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Moment(2002y / August / 5, 9h, 3min, 7s),
         "lundi 5 août 2002 11:03:07", "2002-08-05T11:03:07+02:00"},
        {"IST-5:30", kChristmas, "vendredi 25 décembre 2026 08:44:13", "2026-12-25T08:44:13+05:30"},
        {"NST3:30NDT,M3.2.0,M11.1.0", kChristmas, "jeudi 24 décembre 2026 23:44:13",
         "2026-12-24T23:44:13-03:30"},
        // A fraction of a second before the epoch is the second before it, and the clock's
        // first and last moments are dates like any other.
        {"UTC0", system_clock::time_point(-1ns), "mercredi 31 décembre 1969 23:59:59",
         "1969-12-31T23:59:59+00:00"},
        {"UTC0", system_clock::time_point::min(), "mardi 21 septembre 1677 00:12:43",
         "1677-09-21T00:12:43+00:00"},
        {"IST-5:30", system_clock::time_point::max(), "samedi 12 avril 2262 05:17:16",
         "2262-04-12T05:17:16+05:30"},
    };
    const char* before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(Pelorin::ReportDate(c.moment, "fr_FR.UTF-8"), c.line5);
        EXPECT_EQ(Pelorin::Iso8601(c.moment), c.started);
    }
    before != nullptr ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
}

// Texts from outside reach the JSON escaped: a backslash and a quote in the typed target, and
// its control characters already replaced, as in the text report's header.
TEST(ReportJson, EscapesWhatJsonMust) {
    const struct {
        std::string target;
        std::string member;
    } cases[] = {
        {"a\\q", R"("target": "a\\q",)"},
        {"a\"b", R"("target": "a\"b",)"},
        {"a\x1b[1mb", "\"target\": \"a\xEF\xBF\xBD[1mb\","},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Pelorin::TraceRecord record;
        record.target = c.target;
        record.started = kChristmas;
        const std::string json = Pelorin::ReportJson(record);
        EXPECT_NE(json.find("\n  " + c.member + "\n"), std::string::npos) << json;
    }
}

}  // namespace
