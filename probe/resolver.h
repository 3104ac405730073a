#pragma once

// The system resolver (hosts file, DNS, whatever nsswitch names). Every call is a
// fresh lookup: nothing is cached here.

#include <optional>
#include <string>
#include <string_view>

#include "probe/host_address.h"
#include "probe/ip_address.h"

namespace Pinger::Resolver {

// The first IPv4 address of the forward answer for `name`, its bytes as they lie in the
// answer. None without an answer; a name holding a NUL has none. A name that is not ASCII
// and finds nothing as it is is asked once more in its IDNA form (AI_IDN).
std::optional<HostAddress> LookUpName(const std::string& name);

// The first IPv6 address of the forward answer for `name` (no IPv4-mapped ones), with the
// zone the answer gives. None without an answer.
std::optional<IpAddress> LookUpName6(const std::string& name);

// The name of the reverse answer for the address's bytes as they lie; none without an answer.
std::optional<std::string> LookUpAddress(HostAddress address);
// The same for an address of either family (ip6.arpa for IPv6).
std::optional<std::string> LookUpAddress(const IpAddress& address);

// A reverse answer as it is shown: at most 255 characters, then surrounding spaces removed,
// then controls, format characters and malformed bytes replaced (ShownText).
std::string ShownName(std::string_view answer);

}  // namespace Pinger::Resolver
