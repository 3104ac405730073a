#include "app/command_line.h"
#include "app/privilege.h"
#include "app/window_loader.h"

namespace {

// Runs before main and before every library's initialisers, Qt's included: no code, ours or
// what the environment names, ever runs with a privilege the program was started with.
void LeavePrivilegesFirst(int, char**, char**) {
    Pelorin::LeavePrivileges();
}
[[gnu::used, gnu::section(".preinit_array")]] constexpr void (*leavePrivilegesFirst)(
    int, char**, char**) = LeavePrivilegesFirst;

}  // namespace

int main(int argc, char* argv[]) {
    // Decided before any Qt object exists, so that the headless modes never touch a display.
    if (argc > 1) {
        return Pelorin::RunCommandLine(argc, argv);
    }
    return Pelorin::LoadAndRunWindow(argc, argv);
}
