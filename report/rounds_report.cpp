#include "report/rounds_report.h"

#include <algorithm>
#include <cmath>

#include "probe/extension_text.h"
#include "probe/ip_status.h"
#include "probe/shown_text.h"
#include "probe/trace_line.h"
#include "report/json_text.h"
#include "report/report.h"
#include "report/report_json.h"
#include "report/trace_reason.h"
#include "toolkit/text_file.h"

namespace Pelorin {

namespace {

constexpr std::string_view Nbsp = "\u00a0";

// Columns as a fixed-pitch face shows them: one per code point.
std::size_t Width(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

std::string Percent(double fraction) {
    return std::to_string(static_cast<int>(std::lround(fraction * 100))) + std::string(Nbsp) + "%";
}

std::string Share(double fraction) {
    return "(" + Percent(fraction) + ")";
}

const Pinger::Responder* Main(const Pinger::HopStatistics& hop) {
    return hop.responders.empty() ? nullptr : &hop.responders.front();
}

std::string AddressOf(const Pinger::Responder* responder) {
    return responder == nullptr ? std::string() : Pinger::AddressText(responder->address);
}

std::string NameOf(const Pinger::HopStatistics& hop, const Pinger::Responder* responder) {
    if (responder == nullptr) {
        return {};
    }
    std::string name = responder->name;
    if (hop.responders.size() > 1) {
        name += (name.empty() ? "" : " ") + Share(responder->share);
    }
    return name;
}

const char* KindWord(Pinger::SampleKind kind) {
    switch (kind) {
        case Pinger::SampleKind::Reply:
            return "reply";
        case Pinger::SampleKind::Router:
            return "router";
        case Pinger::SampleKind::Error:
            return "error";
        case Pinger::SampleKind::Timeout:
            return "timeout";
        case Pinger::SampleKind::NotSent:
            return "not_sent";
    }
    return "timeout";
}

std::string MsOrNull(const std::optional<double>& ms) {
    return ms ? Json::Number(*ms, 3) : "null";
}

std::string IntervalJson(const Pinger::Interval& interval) {
    return Json::InlineArray({Json::Number(interval.low, 4), Json::Number(interval.high, 4)});
}

// RFC 4180: a field with a comma, a quote or a line end goes between quotes, quotes doubled.
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string CsvNumber(const std::optional<double>& value, int decimals) {
    return value ? Json::Number(*value, decimals) : std::string();
}

}  // namespace

std::string MillisecondsText(const std::optional<double>& ms) {
    if (!ms) {
        return "-";
    }
    const long tenths = std::lround(*ms * 10);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

std::string LossText(double loss, const Pinger::Interval& interval) {
    return Percent(loss) + " (" +
           std::to_string(static_cast<int>(std::lround(interval.low * 100))) + "-" +
           std::to_string(static_cast<int>(std::lround(interval.high * 100))) + ")";
}

std::vector<std::string> RoundsTableLines(const std::vector<Pinger::HopStatistics>& hops,
                                          std::int32_t rounds, bool details) {
    using Row = std::vector<std::string>;
    // The loss columns end with room for their mark: the header stands over the figures.
    Row header(RoundsColumns.begin(), RoundsColumns.end());
    header[3] += "  ";
    header[4] += "  ";
    std::vector<Row> rows = {header};
    std::vector<std::string> after = {""};  // each row's details, in brackets
    const auto detailsOf = [details](const Pinger::Responder* responder) {
        std::string text;
        if (details && responder != nullptr) {
            for (const std::string& detail :
                 Pinger::DetailTexts(responder->extensions, responder->network)) {
                text += " [" + detail + "]";
            }
        }
        return text;
    };
    bool limits = false;
    bool pathLoss = false;
    for (const Pinger::HopStatistics& hop : hops) {
        const Pinger::Responder* main = Main(hop);
        const bool probed = hop.sent > 0;
        limits = limits || hop.limitsAnswers;
        pathLoss = pathLoss || hop.pathLossFromHere;
        rows.push_back({
            std::to_string(hop.hop),
            AddressOf(main),
            NameOf(hop, main),
            probed ? LossText(hop.loss, hop.lossInterval) +
                         (hop.limitsAnswers ? " " + std::string(LimitsAnswersSign) : "  ")
                   : "-",
            probed ? LossText(hop.forwardedLoss, hop.forwardedInterval) +
                         (hop.pathLossFromHere ? " " + std::string(PathLossSign) : "  ")
                   : "-",
            std::to_string(hop.sent),
            std::to_string(hop.received),
            MillisecondsText(hop.last),
            MillisecondsText(hop.best),
            MillisecondsText(hop.mean),
            MillisecondsText(hop.worst),
            MillisecondsText(hop.deviation),
            MillisecondsText(hop.jitter),
        });
        after.push_back(detailsOf(main));
        for (std::size_t i = 1; i < hop.responders.size(); ++i) {
            Row more(RoundsColumns.size());
            more[1] = AddressOf(&hop.responders[i]);
            more[2] = NameOf(hop, &hop.responders[i]);
            rows.push_back(std::move(more));
            after.push_back(detailsOf(&hop.responders[i]));
        }
    }
    std::vector<std::size_t> widths(RoundsColumns.size(), 0);
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], Width(row[c]));
        }
    }
    std::vector<std::string> lines;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string pad(widths[c] - Width(row[c]), ' ');
            // Address and name read from the left, the figures from the right.
            const bool left = c == 1 || c == 2;
            line += (c == 0 ? "" : "  ") + (left ? row[c] + pad : pad + row[c]);
        }
        while (line.ends_with(' ')) {
            line.pop_back();
        }
        lines.push_back(std::move(line) + after[r]);
    }
    lines.emplace_back();
    lines.push_back(
        "Perte\u00a0: part des sondes sans réponse\u00a0; entre parenthèses, "
        "l'intervalle de confiance à 95\u00a0% pour " +
        std::to_string(rounds) + (rounds == 1 ? " tour" : " tours") + " (Wilson).");
    lines.push_back(
        "Perte transmise\u00a0: la plus petite perte de ce saut et des suivants, celle "
        "qui continue jusqu'à la cible.");
    if (limits) {
        lines.push_back(std::string(LimitsAnswersSign) + " " +
                        std::string(Pinger::LimitsAnswersMark));
    }
    if (pathLoss) {
        lines.push_back(std::string(PathLossSign) + " " + std::string(Pinger::PathLossMark));
    }
    return lines;
}

std::vector<Pinger::HopOutcome> RoundLines(const std::vector<Pinger::HopStatistics>& hops,
                                           std::int32_t round, const Pinger::IpAddress& target) {
    std::vector<Pinger::HopOutcome> lines;
    for (const Pinger::HopStatistics& hop : hops) {
        const auto record = std::find_if(hop.rounds.begin(), hop.rounds.end(),
                                         [&](const auto& r) { return r.round == round; });
        if (record == hop.rounds.end()) {
            continue;
        }
        Pinger::HopOutcome line;
        line.hop = hop.hop;
        line.status = record->status;
        line.reporter = record->from;
        line.cause = record->cause;
        switch (record->kind) {
            case Pinger::SampleKind::Reply:
            case Pinger::SampleKind::Router:
                line.result =
                    static_cast<Pinger::ProbeResult>(std::floor(record->milliseconds.value_or(0)));
                line.address = record->from;
                break;
            case Pinger::SampleKind::Timeout:
                line.result = Pinger::ProbeTimedOut;
                break;
            case Pinger::SampleKind::Error:
            case Pinger::SampleKind::NotSent:
                line.result = Pinger::ProbeFailed;
                line.address = target;
                break;
        }
        if (record->kind == Pinger::SampleKind::NotSent) {
            line.reporter = {};
        }
        for (const Pinger::Responder& responder : hop.responders) {
            if (responder.address == line.address && line.result != Pinger::ProbeTimedOut) {
                line.name = responder.name;
                line.network = responder.network;
            }
            if (responder.address == record->from && !record->from.IsNone()) {
                line.extensions = responder.extensions;
            }
        }
        const std::string address = line.result == Pinger::ProbeTimedOut
                                        ? std::string()
                                        : Pinger::AddressText(line.address);
        line.line = Pinger::TraceLine(line.hop, Pinger::TraceStatusText(line.result), address,
                                      line.name, Pinger::AddressColumnWidthFor(target.family));
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> RoundsLines(const RoundsRecord& record, const std::string& hostName,
                                     const std::string& timeLocale) {
    std::vector<std::string> lines = ReportHeader(hostName, record.started, timeLocale);
    lines.insert(lines.end() - 1, "Tours         " + std::string(Nbsp) + ": " +
                                      std::to_string(record.roundsEnded) + ", à " +
                                      SecondsText(record.options.interval) + " d'intervalle");
    const std::vector<std::string> table =
        RoundsTableLines(record.hops, record.roundsEnded, record.details);
    lines.insert(lines.end(), table.begin(), table.end());
    return lines;
}

std::string RoundsText(const RoundsRecord& record, const std::string& hostName,
                       const std::string& timeLocale) {
    std::string text;
    for (const std::string& line : RoundsLines(record, hostName, timeLocale)) {
        text += line;
        text += Toolkit::TextFile::LineEnd;
    }
    return text;
}

std::string RoundsCsv(const std::vector<Pinger::HopStatistics>& hops) {
    const std::vector<std::string> header = {"Saut",
                                             "Adresse",
                                             "Nom",
                                             "Perte",
                                             "Perte min",
                                             "Perte max",
                                             "Perte transmise",
                                             "Perte transmise min",
                                             "Perte transmise max",
                                             "Marque",
                                             "Envoyés",
                                             "Reçus",
                                             "Dernier",
                                             "Meilleur",
                                             "Moyen",
                                             "Pire",
                                             "Écart-type",
                                             "Gigue",
                                             "Répondants"};
    std::string out;
    const auto row = [&out](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            out += (i == 0 ? "" : ",") + CsvField(fields[i]);
        }
        out += "\r\n";
    };
    row(header);
    for (const Pinger::HopStatistics& hop : hops) {
        const Pinger::Responder* main = Main(hop);
        std::string marks;
        if (hop.limitsAnswers) {
            marks = std::string(Pinger::LimitsAnswersMark);
        }
        if (hop.pathLossFromHere) {
            marks += (marks.empty() ? "" : "\u00a0; ") + std::string(Pinger::PathLossMark);
        }
        std::string responders;
        for (const Pinger::Responder& responder : hop.responders) {
            responders += (responders.empty() ? "" : " ") + Pinger::AddressText(responder.address) +
                          "=" + Json::Number(responder.share, 4);
        }
        const bool probed = hop.sent > 0;
        row({std::to_string(hop.hop), AddressOf(main), main == nullptr ? "" : main->name,
             probed ? Json::Number(hop.loss, 4) : "",
             probed ? Json::Number(hop.lossInterval.low, 4) : "",
             probed ? Json::Number(hop.lossInterval.high, 4) : "",
             probed ? Json::Number(hop.forwardedLoss, 4) : "",
             probed ? Json::Number(hop.forwardedInterval.low, 4) : "",
             probed ? Json::Number(hop.forwardedInterval.high, 4) : "", marks,
             std::to_string(hop.sent), std::to_string(hop.received), CsvNumber(hop.last, 3),
             CsvNumber(hop.best, 3), CsvNumber(hop.mean, 3), CsvNumber(hop.worst, 3),
             CsvNumber(hop.deviation, 3), CsvNumber(hop.jitter, 3), responders});
    }
    return out;
}

std::string RoundsJson(const RoundsRecord& record) {
    std::vector<std::string> lines;
    for (const Pinger::HopOutcome& line : record.lastRound) {
        lines.push_back(HopJson(line, record.address, record.options.trace.wait, record.icmpRefusal,
                                record.target));
    }
    std::vector<std::string> statistics;
    for (const Pinger::HopStatistics& hop : record.hops) {
        std::vector<std::string> responders;
        for (const Pinger::Responder& responder : hop.responders) {
            responders.push_back(Json::Object()
                                     .Add("address", AddressOrNull(responder.address))
                                     .Add("name", Json::StringOrNull(responder.name))
                                     .Add("answers", std::to_string(responder.answers))
                                     .Add("share", Json::Number(responder.share, 4))
                                     .Add("extensions", ExtensionsJson(responder.extensions))
                                     .Add("network", NetworkJson(responder.network))
                                     .Inline());
        }
        std::vector<std::string> rounds;
        for (const Pinger::RoundRecord& round : hop.rounds) {
            rounds.push_back(Json::Object()
                                 .Add("round", std::to_string(round.round))
                                 .Add("outcome", Json::String(KindWord(round.kind)))
                                 .Add("rtt_ms", MsOrNull(round.milliseconds))
                                 .Add("from", AddressOrNull(round.from))
                                 .Add("status", std::to_string(round.status))
                                 .Inline());
        }
        std::vector<std::string> marks;
        if (hop.limitsAnswers) {
            marks.push_back(Json::String("limits_answers"));
        }
        if (hop.pathLossFromHere) {
            marks.push_back(Json::String("path_loss_from_here"));
        }
        statistics.push_back(
            Json::Object()
                .Add("hop", std::to_string(hop.hop))
                .Add("sent", std::to_string(hop.sent))
                .Add("received", std::to_string(hop.received))
                .Add("loss", Json::Number(hop.loss, 4))
                .Add("loss_interval", IntervalJson(hop.lossInterval))
                .Add("forwarded_loss", Json::Number(hop.forwardedLoss, 4))
                .Add("forwarded_loss_interval", IntervalJson(hop.forwardedInterval))
                .Add("marks", Json::InlineArray(marks))
                .Add("last_ms", MsOrNull(hop.last))
                .Add("best_ms", MsOrNull(hop.best))
                .Add("mean_ms", MsOrNull(hop.mean))
                .Add("worst_ms", MsOrNull(hop.worst))
                .Add("stddev_ms", MsOrNull(hop.deviation))
                .Add("jitter_ms", MsOrNull(hop.jitter))
                .Add("responders", Json::Array(responders, 3))
                .Add("rounds", Json::Array(rounds, 3))
                .Indented(2));
    }
    const Json::Object options =
        Json::Object()
            .Add("max_hops", std::to_string(record.options.trace.maxHops))
            .Add("wait_ms", std::to_string(record.options.trace.wait.count()))
            .Add("numeric", record.options.trace.names ? "false" : "true")
            .Add("networks", record.options.trace.networks ? "true" : "false")
            .Add("network_zone", Json::StringOrNull(record.options.trace.networkZone))
            .Add("rounds", std::to_string(record.options.rounds))
            .Add("interval_ms", std::to_string(record.options.interval.count()));
    return Json::Object()
               .Add("format", Json::String("pelorin-report"))
               .Add("format_version", "5")
               .Add("program", Json::String("Pelorin " PELORIN_VERSION))
               .Add("target", Json::String(Pinger::ShownText(record.target)))
               .Add("address", AddressOrNull(record.address))
               .Add("name", Json::StringOrNull(record.name))
               .Add("started", Json::String(Iso8601(record.started)))
               .Add("options", options.Inline())
               .Add("hops", Json::Array(lines, 1))
               .Add("end", Json::String(record.end))
               .Add("exit_status", std::to_string(record.exitStatus))
               .Add("reason", Json::StringOrNull(record.reason))
               .Add("rounds_ended", std::to_string(record.roundsEnded))
               .Add("statistics", Json::Array(statistics, 1))
               .Indented(0) +
           "\n";
}

}  // namespace Pelorin
