#pragma once

// A trace in rounds as the user reads it: the French table of every hop's statistics (the
// terminal's and the saved file's), the same as CSV (RFC 4180) and as a JSON document.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/round_statistics.h"
#include "probe/trace_rounds.h"

namespace Pelorin {

// The table's columns, in order.
inline constexpr std::array<std::string_view, 13> RoundsColumns = {
    "Saut",    "Adresse",  "Nom",   "Perte", "Perte transmise", "Envoyés", "Reçus",
    "Dernier", "Meilleur", "Moyen", "Pire",  "Écart-type",      "Gigue"};

// The marks of the loss columns and their legend.
inline constexpr std::string_view LimitsAnswersSign = "*";
inline constexpr std::string_view PathLossSign = "!";

// A round trip in ms with one decimal and a decimal comma: "20,3"; "-" for none.
std::string MillisecondsText(const std::optional<double>& ms);
// A loss and its interval in whole percents: "30 % (11-60)", with no-break spaces.
std::string LossText(double loss, const Pinger::Interval& interval);

// The table aligned for a fixed-pitch face, its header first, then the legend: the interval
// and, where a hop carries one, each mark's meaning. Hops with several responders add a line
// for each further one. With `details` (-e), each responder's line ends with what its router
// said of itself and its network, each in brackets, as a single trace's lines do.
std::vector<std::string> RoundsTableLines(const std::vector<Pinger::HopStatistics>& hops,
                                          std::int32_t rounds, bool details = false);

// Everything a headless run in rounds knows once it has ended.
struct RoundsRecord {
    std::string target;  // as typed
    Pinger::IpAddress address;
    std::string name;  // the target's reverse name as shown; empty when none or not asked
    std::chrono::system_clock::time_point started;
    Pinger::RoundsOptions options;
    std::int32_t roundsEnded = 0;
    std::vector<Pinger::HopStatistics> hops;
    // The lines of the last round to end, as a single trace would show them.
    std::vector<Pinger::HopOutcome> lastRound;
    // How it ended, from the last round: "reached", "error_line", "max_hops", "stopped",
    // "unresolved", "no_icmp"; the exit status and its French reason.
    std::string end;
    int exitStatus = 0;
    std::string reason;
    std::string icmpRefusal;  // why no ICMP socket could be opened; empty when one was
    bool details = false;     // -e (RoundsTableLines)
};

// The report's header (as a single trace's, naming `hostName`), the rounds line, then the
// table: what the terminal shows and « Sauvegarder » writes, every line followed by CR LF.
std::string RoundsText(const RoundsRecord& record, const std::string& hostName,
                       const std::string& timeLocale = "");
// The same lines, without their line ends.
std::vector<std::string> RoundsLines(const RoundsRecord& record, const std::string& hostName,
                                     const std::string& timeLocale = "");
// One header row and one row per hop, CR LF, fields quoted where RFC 4180 needs it, numbers
// with a decimal point.
std::string RoundsCsv(const std::vector<Pinger::HopStatistics>& hops);
// The document of format_version 5 (packaging/report.schema.json): the single trace's
// members with the same meaning, then each hop's statistics with its responders and rounds.
std::string RoundsJson(const RoundsRecord& record);

}  // namespace Pelorin

namespace Pelorin {

// The lines of round `round` as a single trace shows them, from each hop's record of that
// round and the responders' names; hops that round did not probe have none.
std::vector<Pinger::HopOutcome> RoundLines(const std::vector<Pinger::HopStatistics>& hops,
                                           std::int32_t round, const Pinger::IpAddress& target);

}  // namespace Pelorin
