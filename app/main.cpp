#include <new>

#include "app/command_line.h"
#include "app/privilege.h"
#include "app/standard_descriptors.h"
#include "app/window_loader.h"
#include "toolkit/out_of_memory.h"

namespace {

// Runs before main and before every library's initialisers, Qt's included: no descriptor the
// program opens ever takes the place of a closed standard one, and no code, ours or what the
// environment names, ever runs with a privilege the program was started with.
void LeavePrivilegesFirst(int, char**, char**) {
    Pelorin::OpenClosedStandardDescriptors();
    Pelorin::LeavePrivileges();
    Toolkit::EndOutOfMemoryOnTerminate();
}
[[gnu::used, gnu::section(".preinit_array")]] constexpr void (*leavePrivilegesFirst)(
    int, char**, char**) = LeavePrivilegesFirst;

}  // namespace

int main(int argc, char* argv[]) {
    try {
        // Decided before any Qt object exists, so that the headless modes never touch a display.
        if (argc > 1) {
            return Pelorin::RunCommandLine(argc, argv);
        }
        return Pelorin::LoadAndRunWindow(argc, argv);
    } catch (const std::bad_alloc&) {
        Toolkit::EndOutOfMemory();
    }
}
