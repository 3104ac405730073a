#pragma once

// How SendEcho reaches the ICMP echo service. Tests replace the opener to hand SendEcho reply
// records that no kernel can be made to send.

#include <memory>

#include "probe/icmp_echo.h"

namespace Pinger::Icmp {

// Opens a service for one exchange; nullptr when no ICMP socket can be had.
using EchoServiceOpener = std::unique_ptr<EchoService> (*)();

// Installs `opener` for every later SendEcho (nullptr: the real IcmpEcho) and returns the one
// it replaces.
EchoServiceOpener ReplaceEchoServiceOpener(EchoServiceOpener opener) noexcept;

}  // namespace Pinger::Icmp
