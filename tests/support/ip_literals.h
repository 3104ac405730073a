#pragma once

// Addresses written as text in tests: dotted IPv4, or IPv6 (any text with a colon); and the
// nodes of the scripted paths.

#include <arpa/inet.h>

#include <string>

#include "probe/ip_address.h"

namespace TestSupport {

inline Pinger::IpAddress Ip(const std::string& text) {
    if (text.find(':') != std::string::npos) {
        Pinger::Ipv6Bytes bytes{};
        inet_pton(AF_INET6, text.c_str(), bytes.data());
        return Pinger::IpAddress::V6(bytes);
    }
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return Pinger::IpAddress::V4(static_cast<Pinger::HostAddress>(address.s_addr));
}

// 198.18.K.2 as it lies in memory: router K+1 of a scripted path.
constexpr Pinger::HostAddress Node(int k) {
    return static_cast<Pinger::HostAddress>(0x020012c6U | (static_cast<std::uint32_t>(k) << 16));
}

}  // namespace TestSupport
