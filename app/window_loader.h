#pragma once

namespace Pelorin {

// Loads the window module that belongs to this executable and runs the window.
int LoadAndRunWindow(int argc, char* argv[]);

}  // namespace Pelorin
