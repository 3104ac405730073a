#include "report/trace_reason.h"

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
