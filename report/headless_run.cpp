#include "report/headless_run.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "probe/error_text.h"
#include "probe/icmp_access.h"
#include "probe/shown_text.h"
#include "report/report.h"
#include "report/report_json.h"
#include "report/trace_reason.h"
#include "toolkit/clock.h"
#include "toolkit/text_file.h"

namespace Pelorin {

namespace {

class OutputFailed : public std::runtime_error {
  public:
    explicit OutputFailed(int error)
        : std::runtime_error("écriture impossible sur la sortie standard : " +
                             Pinger::SystemErrorText(error)) {}
};

}  // namespace

// Flushed at once, so that a reader sees each hop as it comes.
void WriteOut(const std::string& bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
        throw OutputFailed(errno);
    }
}

namespace {

void WriteLine(const std::string& text) {
    WriteOut(text + Toolkit::TextFile::LineEnd);
}

// The report as the trace gives it: the header once the target's name is known (the trace
// looks it up alongside its probes), then each line as soon as it comes; lines that come
// before the name wait for the header.
class StreamingReport final : public Pinger::TraceLines {
  public:
    StreamingReport(std::function<void(const std::string&)> writeHeader, bool details)
        : writeHeader_(std::move(writeHeader)), details_(details) {}

    void Line(const Pinger::HopOutcome& outcome) override {
        std::string line = details_ ? LineWithDetails(outcome) : outcome.line;
        if (headerWritten_) {
            WriteLine(line);
        } else {
            held_.push_back(std::move(line));
        }
    }
    void TargetNamed(const std::string& name) override { Header(name); }

    void Header(const std::string& name) {
        if (headerWritten_) {
            return;
        }
        headerWritten_ = true;
        writeHeader_(name);
        for (const std::string& line : held_) {
            WriteLine(line);
        }
        held_.clear();
    }
    bool HeaderWritten() const { return headerWritten_; }

  private:
    std::function<void(const std::string&)> writeHeader_;
    bool details_;
    bool headerWritten_ = false;
    std::vector<std::string> held_;
};

// The JSON report's sink: the document is made from the summary once the trace has ended.
class UntilTheEnd final : public Pinger::TraceLines {
  public:
    void Line(const Pinger::HopOutcome&) override {}
};

}  // namespace

void Complain(const std::string& text) {
    std::fprintf(stderr, "pelorin : %s\n", text.c_str());
}

ReportEnding EndingOf(Pinger::TraceEnd end, const Pinger::HopOutcome* last,
                      const ReportRequest& request, const Pinger::IpAddress& address,
                      const std::string& icmpRefusal, const Pinger::TraceSummary* summary) {
    const std::string endReason =
        summary != nullptr ? EndReason(*summary, request.options.wait) : std::string();
    if (address.IsNone()) {
        if (const std::string refusal = Pinger::TargetRefusal(request.target); !refusal.empty()) {
            return {"unresolved", ExitFailure,
                    "la cible \u00ab\u00a0" + Pinger::ShownText(request.target) +
                        "\u00a0\u00bb est refusée\u00a0: " + refusal};
        }
        return {"unresolved", ExitFailure,
                "la cible " + Quoted(request.target) + " ne se résout en aucune adresse " +
                    (request.family == Pinger::FamilyChoice::IPv6Only ? "IPv6" : "IPv4")};
    }
    if (std::string hint = Pinger::IcmpPermissionHint(icmpRefusal); !hint.empty()) {
        while (hint.ends_with('\n')) {
            hint.pop_back();
        }
        return {"no_icmp", ExitFailure, hint};
    }
    switch (end) {
        case Pinger::TraceEnd::Reached:
            return {"reached", ExitOk, ""};
        case Pinger::TraceEnd::ReachedLate:
            if (summary == nullptr) {
                return {"reached_late", ExitReachedLate,
                        "la cible a répondu, mais après l'attente : relancer avec un -w plus long"};
            }
            return {"reached_late", ExitReachedLate,
                    endReason + " : relancer avec -w " + std::to_string(WaitThatWouldDo(*summary)) +
                        " pour l'attendre"};
        case Pinger::TraceEnd::Loop:
            return {"loop", ExitNotReached,
                    summary != nullptr ? endReason : std::string("boucle de routage")};
        case Pinger::TraceEnd::ErrorLine:
            return {"error_line", ExitNotReached,
                    last == nullptr
                        ? "erreur"
                        : LineReason(*last, address, request.options.wait, icmpRefusal)};
        case Pinger::TraceEnd::Stopped:
            return {"stopped", ExitNotReached, "trace interrompue"};
        case Pinger::TraceEnd::MaxHops:
            break;
    }
    const std::int32_t hops = request.options.maxHops;
    return {"max_hops", ExitNotReached,
            "cible non atteinte en " + std::to_string(hops) + (hops == 1 ? " saut" : " sauts")};
}

void ComplainOf(const ReportEnding& ending, const std::string& icmpRefusal) {
    if (ending.exitStatus == ExitOk) {
        return;
    }
    // The ICMP hint is several lines of its own; every other reason is one.
    if (ending.end == "no_icmp") {
        std::fputs(Pinger::IcmpPermissionHint(icmpRefusal).c_str(), stderr);
    } else {
        Complain(ending.reason);
    }
}

int RunReport(const ReportRequest& request) {
    const bool text = request.format == ReportFormat::Text;
    TraceRecord record;
    record.target = request.target;
    record.options = request.options;
    try {
        // Resolved once, as the window fills its labels: the header names what that address
        // resolves to, and the whole trace uses it.
        record.address = Pinger::ResolveTarget(request.target, request.family);
        const Toolkit::SystemClock clock;
        record.started = clock.Now();
        if (text) {
            StreamingReport report(
                [&record](const std::string& name) {
                    for (const std::string& line : ReportHeader(name, record.started)) {
                        WriteLine(line);
                    }
                },
                request.details);
            // Without names, or without an address to name, the header needs no lookup.
            if (!request.options.names) {
                report.Header(Pinger::ShownText(request.target));
            } else if (record.address.IsNone()) {
                report.Header(Pinger::ResolveIpAddress(record.address));
            }
            record.summary = Pinger::TraceRoute(record.address, request.options, report);
            if (!report.HeaderWritten()) {
                report.Header(record.summary.targetName);
            }
        } else {
            // The document is written once the trace has ended: nothing to show before.
            UntilTheEnd none;
            record.summary = Pinger::TraceRoute(record.address, request.options, none);
        }
        record.name = record.summary.targetName;
        // Said once, whatever the format: the lines without names are not names not found.
        if (!record.summary.namesFailure.empty()) {
            Complain(record.summary.namesFailure);
        }
        record.ending = EndingOf(
            record.summary.end, record.summary.hops.empty() ? nullptr : &record.summary.hops.back(),
            request, record.address, record.summary.icmpRefusal, &record.summary);
        if (!text) {
            WriteOut(ReportJson(record));
        }
    } catch (const std::exception& e) {
        // Out of memory above all: in French, as every other reason.
        Complain(Pinger::FailureText(e));
        return ExitFailure;
    }
    ComplainOf(record.ending, record.summary.icmpRefusal);
    return record.ending.exitStatus;
}

int OutputFailure(int error) {
    Complain(OutputFailed(error).what());
    return ExitFailure;
}

int Print(const std::string& text) {
    try {
        WriteOut(text);
    } catch (const OutputFailed& e) {
        Complain(e.what());
        return ExitFailure;
    }
    return ExitOk;
}

std::string Quoted(std::string_view text) {
    return "« " + Pinger::ShownText(text) + " »";
}

}  // namespace Pelorin
