#include "app/window_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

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

}  // namespace

int LoadAndRunWindow(int argc, char* argv[]) {
    const std::filesystem::path module = FindModule();
    if (module.empty()) {
        std::fprintf(stderr, "pelorin : module de la fenêtre %s introuvable.\n", ModuleName);
        return 1;
    }
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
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
