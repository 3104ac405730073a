#include "window/entry_points.h"

extern "C" __attribute__((visibility("default"))) int PelorinRunWindow(int argc, char* argv[]) {
    return Pelorin::RunWindow(argc, argv);
}
