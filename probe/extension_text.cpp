#include "probe/extension_text.h"

#include "probe/shown_text.h"

namespace Pinger {

namespace {

// The phrase of each role, with an interface named and without.
struct RoleWords {
    const char* named;
    const char* unnamed;
};

RoleWords WordsOf(Icmp::InterfaceRole role) {
    switch (role) {
        case Icmp::InterfaceRole::Incoming:
            return {"reçu sur l'interface ", "reçu sur une interface"};
        case Icmp::InterfaceRole::IncomingSubIp:
            return {"reçu sur la sous-interface ", "reçu sur une sous-interface"};
        case Icmp::InterfaceRole::Outgoing:
            return {"à réémettre par l'interface ", "à réémettre par une interface"};
        case Icmp::InterfaceRole::NextHop:
            break;
    }
    return {"prochain saut par l'interface ", "prochain saut"};
}

}  // namespace

std::string InterfaceText(const Icmp::InterfaceInfo& info) {
    const RoleWords words = WordsOf(info.role);
    std::string text;
    if (info.name && !info.name->empty()) {
        text = words.named + ShownText(*info.name);
    } else if (info.ifIndex) {
        text = words.named + std::string("n° ") + std::to_string(*info.ifIndex);
    } else {
        text = words.unnamed;
    }
    std::string inside;
    if (info.address) {
        inside = AddressText(*info.address);
    }
    if (info.mtu) {
        inside += (inside.empty() ? "MTU " : ", MTU ") + std::to_string(*info.mtu);
    }
    return inside.empty() ? text : text + " (" + inside + ")";
}

std::string MplsText(const std::vector<Icmp::MplsEntry>& stack) {
    std::string text = "étiquettes MPLS\u00a0:";
    for (std::size_t i = 0; i < stack.size(); ++i) {
        text += (i == 0 ? " " : ", ") + std::to_string(stack[i].label) + " (TC " +
                std::to_string(stack[i].trafficClass) + ", TTL " + std::to_string(stack[i].ttl) +
                ")";
    }
    return text;
}

std::vector<std::string> ExtensionTexts(const Icmp::Extensions& extensions) {
    std::vector<std::string> texts;
    for (const auto& info : extensions.interfaces) {
        texts.push_back(InterfaceText(info));
    }
    if (!extensions.labels.empty()) {
        texts.push_back(MplsText(extensions.labels));
    }
    return texts;
}

std::string NetworkText(const HopNetwork& network) {
    const std::string as = "réseau AS" + std::to_string(network.asn);
    return network.holder.empty() ? as : as + " (" + network.holder + ")";
}

std::vector<std::string> DetailTexts(const Icmp::Extensions& extensions,
                                     const std::optional<HopNetwork>& network) {
    std::vector<std::string> texts = ExtensionTexts(extensions);
    if (network) {
        texts.push_back(NetworkText(*network));
    }
    return texts;
}

}  // namespace Pinger
