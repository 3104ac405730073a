#pragma once

namespace Pelorin {

// The program with arguments: headless modes, no display needed.
int RunCommandLine(int argc, char* argv[]);
// The program without arguments: the window.
int RunWindow(int argc, char* argv[]);

}  // namespace Pelorin
