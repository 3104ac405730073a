#include "report/report.h"

#include <locale.h>
#include <time.h>
#include <wchar.h>

#include <cstdio>
#include <string>

#include "toolkit/text_file.h"

namespace Pelorin {

namespace {

// A constant, not a string built before main, which could fail with nothing to catch it.
constexpr const char* kRule = "-----------------------------------------------------------------";
static_assert(std::char_traits<char>::length(kRule) == 65);

// The locale's names come out wide, whatever its own encoding (de_DE is ISO-8859-1): written
// here as UTF-8 so that the report's encoding never depends on the locale.
void AppendUtf8(std::string& out, const wchar_t* text) {
    for (; *text != L'\0'; ++text) {
        const auto c = static_cast<char32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
}

// One name (%A, %B) of `local` in `names`; empty should the locale's name not fit.
void AppendName(std::string& out, const wchar_t* format, const std::tm& local, locale_t names) {
    wchar_t name[128];
    if (wcsftime_l(name, sizeof name / sizeof name[0], format, &local, names) > 0) {
        AppendUtf8(out, name);
    }
}

}  // namespace

std::time_t WholeSeconds(std::chrono::system_clock::time_point moment) {
    return static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count());
}

std::string ReportDate(std::chrono::system_clock::time_point moment,
                       const std::string& timeLocale) {
    const std::time_t seconds = WholeSeconds(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Only the time category: the process's own locale (the window's toolkit sets it) is
    // neither read nor changed.
    locale_t names = newlocale(LC_TIME_MASK, timeLocale.c_str(), static_cast<locale_t>(nullptr));
    if (names == static_cast<locale_t>(nullptr)) {
        names = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
    std::string text;
    AppendName(text, L"%A", local, names);
    char digits[32];
    std::snprintf(digits, sizeof digits, " %d ", local.tm_mday);
    text += digits;
    AppendName(text, L"%B", local, names);
    // The year and the time keep their digits and separators whatever the locale.
    std::snprintf(digits, sizeof digits, " %04d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec);
    text += digits;
    freelocale(names);
    return text;
}

std::vector<std::string> ReportHeader(const std::string& hostName,
                                      std::chrono::system_clock::time_point moment,
                                      const std::string& timeLocale) {
    return {
        kRule,
        "Pelorin Version 1.0 - par l'équipe Pelorin",
        "Projet Pelorin : le chemin des paquets, routeur par routeur",
        "Traceroute de  : " + hostName + "         ",
        "Effectué le    : " + ReportDate(moment, timeLocale),
        kRule,
        "",
    };
}

std::vector<std::string> ReportLines(const std::string& hostName,
                                     const std::vector<std::string>& traceLines,
                                     std::chrono::system_clock::time_point moment,
                                     const std::string& timeLocale) {
    std::vector<std::string> lines = ReportHeader(hostName, moment, timeLocale);
    lines.insert(lines.end(), traceLines.begin(), traceLines.end());
    return lines;
}

std::string ReportText(const std::string& hostName, const std::vector<std::string>& traceLines,
                       std::chrono::system_clock::time_point moment,
                       const std::string& timeLocale) {
    std::string text;
    for (const std::string& line : ReportLines(hostName, traceLines, moment, timeLocale)) {
        text += line;
        text += Toolkit::TextFile::LineEnd;
    }
    return text;
}

}  // namespace Pelorin
