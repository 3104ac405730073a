#include "probe/ip_status_text.h"

#include <optional>

#include "probe/ip_status.h"

namespace Pinger {

namespace {

// What an IPv6 answer's status says where it differs from the IPv4 one of the same value.
std::optional<std::string> Ipv6StatusText(std::uint32_t status) {
    switch (status) {
        case IpStatus::DestNetUnreachable:
            return "aucune route vers la destination";
        case IpStatus::DestHostUnreachable:
            return "adresse inaccessible";
        case IpStatus::DestProhibited:
            return "communication interdite par l'administrateur";
        case IpStatus::PacketTooBig:
            return "paquet trop grand pour le lien";
        case IpStatus::TtlExpiredTransit:
            return "limite de sauts épuisée en transit";
        case IpStatus::ParamProblem:
            return "problème de paramètre dans l'en-tête IPv6";
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> CauseText(Cause cause) {
    switch (cause) {
        case Cause::None:
            return std::nullopt;
        case Cause::AdministrativelyProhibited:
            return "communication interdite par l'administrateur";
        case Cause::BlackholeRoute:
            return "route \u00ab\u00a0blackhole\u00a0\u00bb sur cette machine\u00a0: la requête "
                   "est "
                   "jetée sans partir";
        case Cause::Forbidden:
            return "envoi interdit par cette machine (route \u00ab\u00a0prohibit\u00a0\u00bb ou "
                   "adresse de diffusion)";
        case Cause::NoRoute:
            return "aucune route vers la destination depuis cette machine";
        case Cause::SendRefused:
            return "envoi refusé par le pare-feu de cette machine";
    }
    return std::nullopt;
}

std::string IpStatusText(std::uint32_t status, Family family) {
    if (family == Family::IPv6) {
        if (auto text = Ipv6StatusText(status)) {
            return *text;
        }
    }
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
        case IpStatus::DestUnreachable:
            return "destination inaccessible";
        case IpStatus::DestScopeMismatch:
            return "destination hors de la portée de l'adresse source";
        case IpStatus::SourcePolicyFailed:
            return "adresse source refusée par la politique d'entrée ou de sortie";
        case IpStatus::RejectRoute:
            return "route vers la destination rejetée";
        case IpStatus::GeneralFailure:
            return "échec général, aucune requête n'a pu partir";
        default:
            return "état IP " + std::to_string(status);
    }
}

std::string HopReasonText(const HopOutcome& outcome) {
    const Family family =
        outcome.address.IsV6() || outcome.reporter.IsV6() ? Family::IPv6 : Family::IPv4;
    std::string text = CauseText(outcome.cause).value_or(IpStatusText(outcome.status, family));
    if (!outcome.reporter.IsNone()) {
        text += ", signalé par " + AddressText(outcome.reporter);
    }
    return text;
}

}  // namespace Pinger
