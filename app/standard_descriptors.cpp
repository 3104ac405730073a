#include "app/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Pelorin {

namespace {

bool outputClosed = false;

}  // namespace

void OpenClosedStandardDescriptors() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: this one, since those below it are open by now.
        const int opened = open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened != fd) {
            _exit(1);
        }
        if (fd == 1) {
            outputClosed = true;
        }
    }
}

bool StandardOutputWasClosed() noexcept {
    return outputClosed;
}

}  // namespace Pelorin
