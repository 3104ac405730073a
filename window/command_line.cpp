#include <cstdio>

#include "window/entry_points.h"

namespace Pelorin {

int RunCommandLine(int, char*[]) {
    std::fputs("pelorin: not built yet\n", stderr);
    return 2;
}

}  // namespace Pelorin
