
#include "toolkit/abandoned_work.h"
#include "window/entry_points.h"
#include "window/privilege.h"
#include "window/standard_descriptors.h"
#include "window/window_loader.h"

namespace {

// Runs before main and before every library's initialisers, Qt's included: no descriptor the
// program opens ever takes the place of a closed standard one, and no code, ours or what the
// environment names, ever runs with a privilege the program was started with.
void LeavePrivilegesFirst(int, char**, char**) {
    Pelorin::OpenClosedStandardDescriptors();
    Pelorin::LeavePrivileges();
}
[[gnu::used, gnu::section(".preinit_array")]] constexpr void (*leavePrivilegesFirst)(
    int, char**, char**) = LeavePrivilegesFirst;

}  // namespace

int main(int argc, char* argv[]) {
    // Decided before any Qt object exists, so that the headless modes never touch a display.
    if (argc > 1) {
        const int status = Pelorin::RunCommandLine(argc, argv);
        // Work still running on a thread of its own is abandoned: end without running the
        // program's destructors beneath it.
        return Toolkit::EndWithWorkAbandoned(status);
    }
    return Pelorin::LoadAndRunWindow(argc, argv);
}
