#pragma once

namespace Pelorin {

// Gives up for good any privilege the process was started with: a set-user or set-group
// identity, file or ambient capabilities (root, the real user, keeps its own). Says so in French
// on standard error; ends the process when the privilege cannot be given up. Uses system calls
// only, so that it can run before any library's initialisers.
void LeavePrivileges();

}  // namespace Pelorin
