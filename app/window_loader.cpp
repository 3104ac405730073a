#include "app/window_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "toolkit/out_of_memory.h"
#include "window/window_entry.h"

namespace Pelorin {

namespace {

constexpr const char* ModuleName = "pelorin-window.so";

// Only folders fixed relative to the executable itself: never the current folder or a
// variable of the environment, which would let anyone's file be loaded.
std::filesystem::path FindModule() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    const std::filesystem::path folder = self.parent_path();
    // Installed: below the library folder. Build tree: beside the executable.
    for (const std::filesystem::path& candidate :
         {folder / PELORIN_WINDOW_MODULE_FROM_BIN / ModuleName, folder / ModuleName}) {
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.lexically_normal();
        }
    }
    return {};
}

// The libraries the module brings run initialisers of their own as it loads, under the shared
// C++ runtime, not this executable's: an allocation failure there would end in that runtime's
// English message and a core. That runtime is loaded first and ends it as this one does, until
// the module's entry point sets its own handler.
void EndOutOfMemoryInTheSharedRuntime() {
    void* runtime = dlopen("libstdc++.so.6", RTLD_NOW | RTLD_LOCAL);
    if (runtime == nullptr) {
        return;  // the module cannot load either, and says why
    }
    using SetTerminate = Toolkit::TerminateHandler (*)(Toolkit::TerminateHandler);
    // std::set_terminate
    if (const auto set =
            reinterpret_cast<SetTerminate>(dlsym(runtime, "_ZSt13set_terminatePFvvE"))) {
        set(Toolkit::OutOfMemoryTerminateHandler());
    }
}

// An exception out of those initialisers (of the other runtime) must end in terminate, and so in
// the handler above, here: unwinding it through this executable's frames, whose runtime and
// unwinder are not the ones that threw it, would abort. Called through a pointer that may
// throw, since dlopen is declared as never throwing.
void* OpenModule(const char* path) noexcept {
    void* (*volatile open)(const char*, int) = dlopen;
    return open(path, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

int LoadAndRunWindow(int argc, char* argv[]) {
    const std::filesystem::path module = FindModule();
    if (module.empty()) {
        std::fprintf(stderr, "pelorin : module de la fenêtre %s introuvable.\n", ModuleName);
        return 1;
    }
    EndOutOfMemoryInTheSharedRuntime();
    void* handle = OpenModule(module.c_str());
    if (handle == nullptr) {
        std::fprintf(stderr, "pelorin : la fenêtre ne peut pas être chargée : %s\n", dlerror());
        return 1;
    }
    const auto entry = reinterpret_cast<WindowEntry>(dlsym(handle, WindowEntryName));
    if (entry == nullptr) {
        std::fprintf(stderr, "pelorin : %s n'a pas de point d'entrée %s.\n", module.c_str(),
                     WindowEntryName);
        return 1;
    }
    return entry(argc, argv);
}

}  // namespace Pelorin
