#include "window/trace_speech.h"

namespace Pelorin {

namespace {

std::string Hops(std::size_t count) {
    // French counts 0 and 1 in the singular.
    return std::to_string(count) + (count < 2 ? " saut" : " sauts");
}

}  // namespace

std::string StartSpeech(const std::string& target, const std::string& dotted) {
    if (target == dotted) {
        return "Trace vers " + dotted;
    }
    return "Trace vers " + target + ", adresse " + dotted;
}

std::string EndSpeech(const Pinger::TraceSummary& summary) {
    const std::size_t lines = summary.hops.size();
    switch (summary.end) {
        case Pinger::TraceEnd::Reached:
            return "Cible atteinte en " + Hops(lines);
        case Pinger::TraceEnd::ReachedLate:
            return "Cible atteinte en " + Hops(lines) + ", mais après l'attente";
        case Pinger::TraceEnd::Loop:
            return "Trace terminée sur une boucle de routage après " + Hops(lines);
        case Pinger::TraceEnd::MaxHops:
            return "Cible non atteinte en " + Hops(lines);
        case Pinger::TraceEnd::Stopped:
            return lines == 0 ? "Trace arrêtée avant le premier saut"
                              : "Trace arrêtée après " + Hops(lines);
        case Pinger::TraceEnd::ErrorLine: {
            if (summary.hops.empty()) {
                return "Trace terminée sur une erreur";
            }
            const Pinger::HopOutcome& last = summary.hops.back();
            std::string said = "Trace terminée sur une erreur au saut " + std::to_string(last.hop);
            if (!last.reporter.IsNone()) {
                said += ", signalée par " + Pinger::AddressText(last.reporter);
            }
            return said;
        }
    }
    return {};
}

}  // namespace Pelorin
