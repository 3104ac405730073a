// The names an AS lookup asks and the answers it reads. Which addresses may be asked at all is
// the part that keeps a user's hops from a third party: every range that is not global unicast
// stays home, the lab's benchmark ranges first.

#include "probe/as_query.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ip_literals.h"

namespace {

using TestSupport::Ip;

TEST(AsQuery, OnlyGlobalUnicastIsAsked) {
    for (const char* never :
         {"0.1.2.3",      "10.0.0.1",    "100.64.0.1",       "100.127.255.254",  "127.0.0.1",
          "169.254.1.1",  "172.16.0.1",  "172.31.255.255",   "192.0.0.9",        "192.0.2.1",
          "192.88.99.1",  "192.168.1.1", "198.18.0.1",       "198.19.255.255",   "198.51.100.7",
          "203.0.113.9",  "224.0.0.1",   "239.255.255.255",  "240.0.0.1",        "255.255.255.255",
          "::",           "::1",         "::ffff:8.8.8.8",   "fe80::1",          "fc00::1",
          "fd12:3456::1", "ff02::1",     "2001:2::1",        "2001:2:0:ffff::2", "2001:db8::1",
          "2001::1",      "2001:1ff::1", "2002:c000:201::1", "3fff::1",          "100::1",
          "4000::1"}) {
        EXPECT_FALSE(Pinger::As::IsAskable(Ip(never))) << never;
    }
    // The edges of the blocks, just outside them.
    for (const char* asked :
         {"1.1.1.1",        "9.255.255.255", "11.0.0.0",      "100.63.255.255",  "100.128.0.0",
          "172.15.255.255", "172.32.0.0",    "192.0.3.0",     "192.167.255.255", "198.17.255.255",
          "198.20.0.0",     "198.51.101.0",  "203.0.112.255", "223.255.255.255", "2001:200::1",
          "2001:db9::1",    "2003::1",       "2a00:1450::1",  "3ffe::1",         "3fff:1000::1"}) {
        EXPECT_TRUE(Pinger::As::IsAskable(Ip(asked))) << asked;
    }
}

TEST(AsQuery, Names) {
    EXPECT_EQ(Pinger::As::OriginQuery(Ip("203.0.113.9")), "9.113.0.203.origin.asn.cymru.com");
    EXPECT_EQ(
        Pinger::As::OriginQuery(Ip("2001:db8::1"), "as.pelorin.lab"),
        "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.origin6.as.pelorin.lab");
    EXPECT_EQ(Pinger::As::HolderQuery(64496), "AS64496.asn.cymru.com");
    EXPECT_EQ(Pinger::As::HolderQuery(4200000000U, "as.pelorin.lab"),
              "AS4200000000.as.pelorin.lab");
}

TEST(AsQuery, Records) {
    using Pinger::As::Origin;
    EXPECT_EQ(Pinger::As::ReadOrigin("64496 | 203.0.113.0/24 | ZZ | arin | 2001-01-01"),
              (Origin{64496, "203.0.113.0/24"}));
    EXPECT_EQ(Pinger::As::ReadOrigin("64496 64497 | 198.18.0.0/15 | ZZ | ripencc |"),
              (Origin{64496, "198.18.0.0/15"}));
    EXPECT_EQ(Pinger::As::ReadOrigin("4294967295|2001:2::/48"),
              (Origin{4294967295U, "2001:2::/48"}));
    for (const char* bad : {"", "64496", "AS64496 | x", "0 | x", "4294967296 | x", "-1 | x",
                            " | 198.18.0.0/15", "12345678901 | x"}) {
        EXPECT_EQ(Pinger::As::ReadOrigin(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(Pinger::As::ReadHolder("64496 | ZZ | arin | 2001-01-01 | EXAMPLE-NET, ZZ"),
              "EXAMPLE-NET, ZZ");
    // What a holder record brings is shown safe.
    EXPECT_EQ(Pinger::As::ReadHolder("1 | ZZ | arin | | EVIL\x1b[2J\u202eNET"),
              "EVIL\uFFFD[2J\uFFFDNET");
    EXPECT_EQ(Pinger::As::ReadHolder("64496 | ZZ | arin | 2001-01-01 |"), std::nullopt);
    EXPECT_EQ(Pinger::As::ReadHolder("64496 | ZZ"), std::nullopt);
}

}  // namespace
