#include "probe/ip_status_text.h"

#include "probe/ip_status.h"

namespace Pinger {

std::string IpStatusText(std::uint32_t status) {
    switch (status) {
        case IpStatus::Success:
            return "réponse reçue";
        case IpStatus::BufTooSmall:
            return "réponse trop grande pour la place prévue";
        case IpStatus::DestNetUnreachable:
            return "réseau inaccessible";
        case IpStatus::DestHostUnreachable:
            return "hôte inaccessible";
        case IpStatus::DestProtUnreachable:
            return "protocole inaccessible";
        case IpStatus::DestPortUnreachable:
            return "port inaccessible";
        case IpStatus::NoResources:
            return "ressources du système insuffisantes";
        case IpStatus::BadOption:
            return "option IP incorrecte";
        case IpStatus::HwError:
            return "erreur matérielle";
        case IpStatus::PacketTooBig:
            return "paquet trop grand, fragmentation nécessaire";
        case IpStatus::ReqTimedOut:
            return "délai dépassé";
        case IpStatus::BadReq:
            return "requête incorrecte";
        case IpStatus::BadRoute:
            return "routage par la source impossible";
        case IpStatus::TtlExpiredTransit:
            return "durée de vie (TTL) épuisée en transit";
        case IpStatus::TtlExpiredReassem:
            return "durée de vie épuisée pendant le réassemblage";
        case IpStatus::ParamProblem:
            return "problème de paramètre dans l'en-tête IP";
        case IpStatus::SourceQuench:
            return "demande de ralentissement";
        case IpStatus::OptionTooBig:
            return "option IP trop grande";
        case IpStatus::BadDestination:
            return "destination incorrecte";
        case IpStatus::GeneralFailure:
            return "échec général, aucune requête n'a pu partir";
        default:
            return "état IP " + std::to_string(status);
    }
}

std::string HopReasonText(const HopOutcome& outcome) {
    std::string text = IpStatusText(outcome.status);
    if (outcome.reporter != 0) {
        text += ", signalé par " + AddressToDotted(outcome.reporter);
    }
    return text;
}

}  // namespace Pinger
