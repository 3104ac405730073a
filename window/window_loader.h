#pragma once

namespace Pelorin {

// The name under which the window module exports its entry point.
inline constexpr const char* WindowEntryPoint = "PelorinRunWindow";
using WindowEntry = int (*)(int argc, char* argv[]);

// Loads the window module that belongs to this executable and runs the window.
int LoadAndRunWindow(int argc, char* argv[]);

}  // namespace Pelorin
