#include "report/trace_reason.h"

#include <algorithm>
#include <vector>

#include "probe/extension_text.h"
#include "probe/ip_status.h"
#include "probe/ip_status_text.h"

namespace Pelorin {

std::string SecondsText(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    std::string text = std::to_string(ms / 1000);
    if (const auto part = ms % 1000; part != 0) {
        std::string decimals = std::to_string(1000 + part).substr(1);
        decimals.erase(decimals.find_last_not_of('0') + 1);
        text += "," + decimals;
    }
    return text + " s";
}

std::string LineReason(const Pinger::HopOutcome& outcome, const Pinger::IpAddress& target,
                       std::chrono::milliseconds wait, const std::string& icmpRefusal,
                       const std::string& typed) {
    if (outcome.result == Pinger::ProbeTimedOut) {
        if (outcome.late >= 0) {
            return "réponse de " + Pinger::AddressText(outcome.reporter) + " après " +
                   SecondsText(std::chrono::milliseconds{outcome.late}) +
                   ", au-delà de l'attente de " + SecondsText(wait);
        }
        return "aucune réponse en " + SecondsText(wait);
    }
    if (outcome.result != Pinger::ProbeFailed) {
        return {};
    }
    if (target.IsNone()) {
        if (std::string refusal = Pinger::TargetRefusal(typed); !refusal.empty()) {
            return refusal;
        }
        return "la cible ne se résout en aucune adresse IPv4";
    }
    // Nothing left: no ICMP socket could be opened, and the system said why.
    if (outcome.status == Pinger::IpStatus::GeneralFailure && outcome.reporter == 0 &&
        !icmpRefusal.empty()) {
        return "aucune requête ICMP n'a pu partir : " + icmpRefusal;
    }
    return Pinger::HopReasonText(outcome);
}

namespace {

// "A", "A et B", "A, B et C".
std::string Listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " et " : ", ") + items[i];
    }
    return text;
}

}  // namespace

std::string EndReason(const Pinger::TraceSummary& summary, std::chrono::milliseconds wait) {
    if (summary.end == Pinger::TraceEnd::Loop) {
        std::vector<std::string> routers;
        for (const Pinger::IpAddress& router : summary.loop) {
            std::string named = Pinger::AddressText(router);
            for (const Pinger::HopOutcome& hop : summary.hops) {
                if (hop.address == router && !hop.name.empty()) {
                    named += " (" + hop.name + ")";
                    break;
                }
            }
            routers.push_back(named);
        }
        return "boucle de routage entre " + Listed(routers) + " : les sauts suivants la répètent";
    }
    if (summary.end == Pinger::TraceEnd::ReachedLate && !summary.hops.empty()) {
        const Pinger::HopOutcome& last = summary.hops.back();
        return "la cible a répondu au saut " + std::to_string(last.hop) + ", mais après " +
               SecondsText(std::chrono::milliseconds{last.late}) + ", au-delà de l'attente de " +
               SecondsText(wait);
    }
    return {};
}

int WaitThatWouldDo(const Pinger::TraceSummary& summary) {
    if (summary.end != Pinger::TraceEnd::ReachedLate || summary.hops.empty()) {
        return 0;
    }
    // The next whole second beyond the answer's round trip, and one more for its jitter.
    const int seconds = summary.hops.back().late / 1000 + 2;
    return std::min<int>(seconds, static_cast<int>(Pinger::MaxProbeWait.count() / 1000));
}

std::vector<std::string> LineDetails(const Pinger::HopOutcome& outcome) {
    return Pinger::DetailTexts(outcome.extensions, outcome.network);
}

std::string LineWithDetails(const Pinger::HopOutcome& outcome) {
    std::string line = outcome.line;
    for (const std::string& detail : LineDetails(outcome)) {
        line += " [" + detail + "]";
    }
    return line;
}

}  // namespace Pelorin
