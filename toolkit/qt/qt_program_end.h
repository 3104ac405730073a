#pragma once

namespace Toolkit {

// Program end: leaves the event loop at once; the windows go with the program.
void EndProgram();

// What the program returns once its event loop has ended. When a call is still blocked in the
// network on a thread of its own (a probe waits up to 2.5 s), the process ends here and now
// with `status`, without waiting for it and without running destructors that thread may still
// depend on. Otherwise returns `status`.
int FinishProgram(int status);

}  // namespace Toolkit
