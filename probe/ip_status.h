#pragma once

#include <cstdint>

// The IP status values the echo exchange reasons in: one reply record carries one of them.
namespace Pinger::IpStatus {

inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t BufTooSmall = 11001;
inline constexpr std::uint32_t DestNetUnreachable = 11002;
inline constexpr std::uint32_t DestHostUnreachable = 11003;
inline constexpr std::uint32_t DestProtUnreachable = 11004;
inline constexpr std::uint32_t DestPortUnreachable = 11005;
inline constexpr std::uint32_t NoResources = 11006;
inline constexpr std::uint32_t BadOption = 11007;
inline constexpr std::uint32_t HwError = 11008;
inline constexpr std::uint32_t PacketTooBig = 11009;
inline constexpr std::uint32_t ReqTimedOut = 11010;
inline constexpr std::uint32_t BadReq = 11011;
inline constexpr std::uint32_t BadRoute = 11012;
inline constexpr std::uint32_t TtlExpiredTransit = 11013;
inline constexpr std::uint32_t TtlExpiredReassem = 11014;
inline constexpr std::uint32_t ParamProblem = 11015;
inline constexpr std::uint32_t SourceQuench = 11016;
inline constexpr std::uint32_t OptionTooBig = 11017;
inline constexpr std::uint32_t BadDestination = 11018;
inline constexpr std::uint32_t AddrDeleted = 11019;
inline constexpr std::uint32_t SpecificMtuChange = 11020;
inline constexpr std::uint32_t MtuChange = 11021;
inline constexpr std::uint32_t Unload = 11022;
inline constexpr std::uint32_t AddrAdded = 11023;
// IPv6 answers that no IPv4 status stands for. Under IPv6, 11002 is "no route", 11003
// "address unreachable", 11004 "administratively prohibited" and 11013 "hop limit exceeded".
inline constexpr std::uint32_t DestProhibited = 11004;
inline constexpr std::uint32_t DestUnreachable = 11040;
inline constexpr std::uint32_t DestScopeMismatch = 11045;
// The module's own, for two codes of RFC 4443 that the status list does not tell apart.
inline constexpr std::uint32_t SourcePolicyFailed = 11046;
inline constexpr std::uint32_t RejectRoute = 11047;
inline constexpr std::uint32_t GeneralFailure = 11050;
inline constexpr std::uint32_t Pending = 11255;

}  // namespace Pinger::IpStatus

namespace Pinger {

// What an answer's status alone does not say, which its reason names: an IPv4 prohibition
// (whose status stays that of an unreachable network or host), or why this host refused to
// send the probe (whose status is that of the failed send).
enum class Cause : std::uint8_t {
    None,
    AdministrativelyProhibited,  // ICMP unreachable, code 9, 10 or 13
    BlackholeRoute,              // EINVAL: a blackhole route here
    Forbidden,                   // EACCES: a prohibit route here, or a broadcast address
    NoRoute,                     // ENETUNREACH, EHOSTUNREACH: no route from here
    SendRefused,                 // EPERM: this host's firewall
};

}  // namespace Pinger
