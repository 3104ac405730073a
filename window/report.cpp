#include "window/report.h"

#include <QDateTime>
#include <QString>

#include "toolkit/text_file.h"

namespace Pelorin {

namespace {

const std::string kRule(65, '-');

std::string DatedText(std::chrono::system_clock::time_point moment, const QLocale& locale) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    const QString date = locale.toString(local.date(), QStringLiteral("dddd d MMMM yyyy"));
    // The time's digits and separators stay fixed whatever the locale.
    const QString time = local.time().toString(QStringLiteral("HH:mm:ss"));
    return (date + QLatin1Char(' ') + time).toStdString();
}

}  // namespace

std::vector<std::string> ReportHeader(const std::string& hostName,
                                      std::chrono::system_clock::time_point moment,
                                      const QLocale& locale) {
    return {
        kRule,
        "Pelorin Version 1.0 - par l'équipe Pelorin",
        "Projet Pelorin : le chemin des paquets, routeur par routeur",
        "Traceroute de  : " + hostName + "         ",
        "Effectué le    : " + DatedText(moment, locale),
        kRule,
        "",
    };
}

std::vector<std::string> ReportLines(const std::string& hostName,
                                     const std::vector<std::string>& traceLines,
                                     std::chrono::system_clock::time_point moment,
                                     const QLocale& locale) {
    std::vector<std::string> lines = ReportHeader(hostName, moment, locale);
    lines.insert(lines.end(), traceLines.begin(), traceLines.end());
    return lines;
}

std::string ReportText(const std::string& hostName, const std::vector<std::string>& traceLines,
                       std::chrono::system_clock::time_point moment, const QLocale& locale) {
    std::string text;
    for (const std::string& line : ReportLines(hostName, traceLines, moment, locale)) {
        text += line;
        text += Toolkit::TextFile::LineEnd;
    }
    return text;
}

}  // namespace Pelorin
