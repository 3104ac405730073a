#pragma once

// An address of either family as the socket calls take it.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "probe/ip_address.h"

namespace Pinger {

// Fills `into` with the address (port 0) and returns the length the calls must be told.
inline socklen_t ToSocketAddress(const IpAddress& address, sockaddr_storage& into) {
    into = {};
    if (address.IsV6()) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_addr, address.bytes.data(), address.bytes.size());
        v6.sin6_scope_id = address.scope;
        std::memcpy(&into, &v6, sizeof v6);
        return sizeof v6;
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    const HostAddress host = address.Host();
    std::memcpy(&v4.sin_addr, &host, sizeof host);
    std::memcpy(&into, &v4, sizeof v4);
    return sizeof v4;
}

}  // namespace Pinger
