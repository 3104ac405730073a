#include "report/rounds_run.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "probe/error_text.h"
#include "probe/shown_text.h"
#include "report/rounds_report.h"
#include "toolkit/clock.h"

namespace Pelorin {

namespace {

// "tour 3 sur 10" over itself on a terminal; nothing anywhere else.
class Progress final : public Pinger::RoundsObserver {
  public:
    explicit Progress(std::int32_t rounds) : rounds_(rounds), shown_(isatty(STDERR_FILENO) == 1) {}
    ~Progress() override { Clear(); }

    void RoundStarted(std::int32_t round) override {
        if (!shown_) {
            return;
        }
        const std::string text =
            "\rpelorin : tour " + std::to_string(round) + " sur " + std::to_string(rounds_);
        width_ = text.size();
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    void Clear() {
        if (shown_ && width_ > 0) {
            std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
            std::fflush(stderr);
            width_ = 0;
        }
    }

  private:
    std::int32_t rounds_;
    bool shown_;
    std::size_t width_ = 0;
};

}  // namespace

int RunRoundsReport(const ReportRequest& request) {
    RoundsRecord record;
    record.target = request.target;
    record.options.trace = request.options;
    record.options.rounds = request.rounds;
    record.options.interval = request.interval;
    record.details = request.details;
    ReportEnding ending;
    std::string icmpRefusal;
    try {
        record.address = Pinger::ResolveTarget(request.target, request.family);
        const Toolkit::SystemClock clock;
        record.started = clock.Now();
        Pinger::RoundsSummary summary;
        if (!record.address.IsNone()) {
            Progress progress(request.rounds);
            summary = Pinger::TraceRounds(record.address, record.options, progress, nullptr);
            progress.Clear();
        }
        icmpRefusal = summary.icmpRefusal;
        record.icmpRefusal = icmpRefusal;
        record.name = summary.targetName;
        record.roundsEnded = summary.roundsEnded;
        record.hops = summary.statistics.Hops();
        record.lastRound = RoundLines(record.hops, summary.lastRound, record.address);
        ending =
            EndingOf(summary.end, record.lastRound.empty() ? nullptr : &record.lastRound.back(),
                     request, record.address, icmpRefusal);
        if (ending.end == "max_hops" && !record.lastRound.empty()) {
            ending.reason = "cible non atteinte au dernier tour";
        }
        record.end = ending.end;
        record.exitStatus = ending.exitStatus;
        record.reason = ending.reason;
        switch (request.format) {
            case ReportFormat::Text: {
                std::string header = Pinger::ShownText(request.target);
                if (request.options.names) {
                    header = record.address.IsNone() ? Pinger::ResolveIpAddress(record.address)
                                                     : record.name;
                }
                WriteOut(RoundsText(record, header));
                break;
            }
            case ReportFormat::Json:
                WriteOut(RoundsJson(record));
                break;
            case ReportFormat::Csv:
                WriteOut(RoundsCsv(record.hops));
                break;
        }
    } catch (const std::exception& e) {
        // Out of memory above all: in French, as every other reason.
        Complain(Pinger::FailureText(e));
        return ExitFailure;
    }
    ComplainOf(ending, icmpRefusal);
    return ending.exitStatus;
}

}  // namespace Pelorin
