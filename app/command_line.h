#pragma once

namespace Pelorin {

// The program with arguments: the headless modes, no display needed. Returns the exit status.
int RunCommandLine(int argc, char* argv[]);

}  // namespace Pelorin
