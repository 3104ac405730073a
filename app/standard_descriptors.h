#pragma once

namespace Pelorin {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file or socket
// the program opens later (an ICMP socket, a resolver's socket connected to a name server) takes
// the place of one and gets what is meant for it; remembers which were closed. System calls
// only: safe before any library's initialisers. Ends the process, status 1, where /dev/null
// cannot be opened.
void OpenClosedStandardDescriptors() noexcept;

// Whether standard output was closed when the program started: anything written there since
// went to /dev/null.
bool StandardOutputWasClosed() noexcept;

}  // namespace Pelorin
