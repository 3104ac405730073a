// The French phrases of a router's extensions.

#include "probe/extension_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ip_literals.h"

namespace {

using Pinger::IpAddress;
using Pinger::Icmp::Extensions;
using Pinger::Icmp::InterfaceInfo;
using Pinger::Icmp::InterfaceRole;
using Pinger::Icmp::MplsEntry;
using TestSupport::Ip;

TEST(ExtensionText, Interfaces) {
    const struct {
        InterfaceInfo info;
        const char* expected;
    } rows[] = {
        {{InterfaceRole::Incoming, 3, Ip("198.18.3.1"), "eth1", 1500},
         "reçu sur l'interface eth1 (198.18.3.1, MTU 1500)"},
        {{InterfaceRole::Incoming, 3, {}, {}, {}}, "reçu sur l'interface n° 3"},
        {{InterfaceRole::Incoming, 3, {}, "", 9000}, "reçu sur l'interface n° 3 (MTU 9000)"},
        {{InterfaceRole::Incoming, {}, Ip("2001:2:0:3::1"), {}, {}},
         "reçu sur une interface (2001:2:0:3::1)"},
        {{InterfaceRole::Incoming, {}, {}, {}, {}}, "reçu sur une interface"},
        {{InterfaceRole::IncomingSubIp, {}, {}, "ge-0/0/1.100", {}},
         "reçu sur la sous-interface ge-0/0/1.100"},
        {{InterfaceRole::Outgoing, 4, Ip("198.18.4.1"), "eth2", 1400},
         "à réémettre par l'interface eth2 (198.18.4.1, MTU 1400)"},
        {{InterfaceRole::NextHop, {}, Ip("198.18.4.2"), {}, {}}, "prochain saut (198.18.4.2)"},
        // A name from the wire is shown safe: no terminal escape, no reordering.
        {{InterfaceRole::Incoming, {}, {}, "eth\x1b[31m1\u202e", {}},
         "reçu sur l'interface eth\uFFFD[31m1\uFFFD"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Pinger::InterfaceText(row.info), row.expected);
    }
}

TEST(ExtensionText, LabelStackWithANoBreakSpaceBeforeTheColon) {
    EXPECT_EQ(Pinger::MplsText({{16004, 0, true, 1}}),
              "étiquettes MPLS\u00a0: 16004 (TC 0, TTL 1)");
    EXPECT_EQ(Pinger::MplsText({{16004, 0, false, 1}, {24005, 5, true, 254}}),
              "étiquettes MPLS\u00a0: 16004 (TC 0, TTL 1), 24005 (TC 5, TTL 254)");
}

TEST(ExtensionText, InterfacesThenLabelsAndNothingForOtherObjects) {
    const Extensions both{{{InterfaceRole::Incoming, 2, Ip("198.18.0.2"), "r0", 1500}},
                          {{16004, 0, true, 1}},
                          {{3, 2, 8}}};
    EXPECT_EQ(Pinger::ExtensionTexts(both),
              (std::vector<std::string>{"reçu sur l'interface r0 (198.18.0.2, MTU 1500)",
                                        "étiquettes MPLS\u00a0: 16004 (TC 0, TTL 1)"}));
    EXPECT_TRUE(Pinger::ExtensionTexts(Extensions{{}, {}, {{3, 2, 8}}}).empty());
}

}  // namespace
