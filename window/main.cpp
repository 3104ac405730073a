#include "window/entry_points.h"
#include "window/window_loader.h"

int main(int argc, char* argv[]) {
    // Decided before any Qt object exists, so that the headless modes never touch a display.
    if (argc > 1) {
        return Pelorin::RunCommandLine(argc, argv);
    }
    return Pelorin::LoadAndRunWindow(argc, argv);
}
