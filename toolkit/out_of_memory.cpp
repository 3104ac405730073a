#include "toolkit/out_of_memory.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>

namespace Toolkit {

namespace {

[[noreturn]] void OnTerminate() noexcept {
    bool memory = true;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
        } catch (...) {
            memory = false;
        }
    }
    if (memory) {
        EndOutOfMemory();
    }
    std::abort();
}

}  // namespace

void EndOutOfMemory() noexcept {
    static constexpr char Message[] = "pelorin : mémoire insuffisante\n";
    const ssize_t written = write(STDERR_FILENO, Message, sizeof Message - 1);
    static_cast<void>(written);  // nothing more can be done about a failed write
    _exit(1);
}

void EndOutOfMemoryOnTerminate() noexcept {
    std::set_terminate(OnTerminate);
}

TerminateHandler OutOfMemoryTerminateHandler() noexcept {
    return OnTerminate;
}

}  // namespace Toolkit
