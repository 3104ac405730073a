#pragma once

namespace Toolkit {

// Ends the program as an allocation failure must: "pelorin : mémoire insuffisante" on standard
// error, status 1, no core and no English abort. Allocates nothing.
[[noreturn]] void EndOutOfMemory() noexcept;

// From now on an exception that nothing catches ends the program through EndOutOfMemory when it
// is an allocation failure, or when there is none (the runtime could not even allocate the
// exception); any other still aborts. One call per C++ runtime: the executable and the window
// module each have their own.
void EndOutOfMemoryOnTerminate() noexcept;

// The handler that EndOutOfMemoryOnTerminate sets, for a runtime reached by other means.
using TerminateHandler = void (*)();
TerminateHandler OutOfMemoryTerminateHandler() noexcept;

}  // namespace Toolkit
