#pragma once

// The window module's one entry point, which the executable's loader looks up. C linkage:
// nothing C++ crosses between the executable and the module. The name is written once, here:
// the module defines this declaration (a qualified definition, which must match it) and the
// loader asks for the same name, so that neither side can be renamed alone. No Qt.

#define PELORIN_WINDOW_ENTRY PelorinRunWindow
#define PELORIN_WINDOW_ENTRY_TEXT_OF(name) #name
#define PELORIN_WINDOW_ENTRY_TEXT(name) PELORIN_WINDOW_ENTRY_TEXT_OF(name)

namespace Pelorin {

// The program without arguments: the window. Returns the exit status.
extern "C" __attribute__((visibility("default"))) int PELORIN_WINDOW_ENTRY(int argc, char* argv[]);

using WindowEntry = decltype(&PELORIN_WINDOW_ENTRY);
inline constexpr const char* WindowEntryName = PELORIN_WINDOW_ENTRY_TEXT(PELORIN_WINDOW_ENTRY);

}  // namespace Pelorin
