#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "probe/pinger.h"
#include "probe/trace_rounds.h"
#include "report/report_json.h"

namespace Pelorin {

// The program's exit statuses, as --help lists them.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1;  // nothing could be traced, or the output failed
inline constexpr int ExitUsage = 2;
inline constexpr int ExitNotReached = 3;
inline constexpr int ExitReachedLate = 4;  // the target answered, after the wait

enum class ReportFormat { Text, Json, Csv };

// One headless trace, as the command line asks for it.
struct ReportRequest {
    std::string target;  // as typed
    Pinger::TraceOptions options;
    ReportFormat format = ReportFormat::Text;
    Pinger::FamilyChoice family = Pinger::FamilyChoice::Any;
    // -c: more than one makes a trace in rounds (RunRoundsReport); -i: between their starts.
    std::int32_t rounds = 1;
    std::chrono::milliseconds interval = Pinger::DefaultRoundInterval;
    // -e: each text line followed by what its router said of itself (LineWithDetails).
    bool details = false;
};

// What the trace command and then "Sauvegarder" would do, with standard output as the file: in
// text each line as soon as it is known, in JSON the whole document once the trace has ended.
// The reason of a status other than ExitOk goes to standard error. Returns the exit status.
int RunReport(const ReportRequest& request);

// Writes `bytes` on standard output at once; throws std::runtime_error with the French reason
// when it cannot.
void WriteOut(const std::string& bytes);
// "pelorin : TEXT" on standard error.
void Complain(const std::string& text);
// How a trace that ran ended, from its end and its last line (null: none), as the exit status
// and standard error say: also for a target without address and without ICMP socket
// (`icmpRefusal`, the system's reason, empty when a socket was opened). `summary`, where there
// is one, names a loop's routers and says how late a late target answered.
ReportEnding EndingOf(Pinger::TraceEnd end, const Pinger::HopOutcome* last,
                      const ReportRequest& request, const Pinger::IpAddress& address,
                      const std::string& icmpRefusal,
                      const Pinger::TraceSummary* summary = nullptr);
// Says why on standard error, for a status other than ExitOk.
void ComplainOf(const ReportEnding& ending, const std::string& icmpRefusal);

// Writes `text` on standard output at once: ExitOk, or ExitFailure with the reason on
// standard error (--version and --help: a failed write is not a silent success).
int Print(const std::string& text);

// Says on standard error that standard output cannot be written, for the system's `error`;
// returns ExitFailure.
int OutputFailure(int error);

// A text from outside between French quotes, in its safe form: « text ».
std::string Quoted(std::string_view text);

}  // namespace Pelorin
