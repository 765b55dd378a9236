#include "config/modules.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/paths.hpp"

namespace pellor {

Result<void*> open_own_module(std::string_view file_name) {
    std::vector<fs::path> candidates;
    auto add = [&](fs::path p) {
        p = p.lexically_normal();
        if (std::find(candidates.begin(), candidates.end(), p) == candidates.end()) candidates.push_back(p);
    };
    // Beside the executable first, so an installed tree works wherever it
    // was unpacked or whatever prefix it was installed with; a build tree
    // keeps the module next to the executable itself.
    if (const fs::path exe_dir = executable_dir(); !exe_dir.empty()) {
        add(exe_dir / file_name);
        add(exe_dir / ".." / PELLOR_MODULE_LIBDIR / "pellor-calendar" / file_name);
        add(exe_dir / ".." / "lib" / "pellor-calendar" / file_name);
    }
    add(fs::path(PELLOR_MODULE_DIR) / file_name);
    std::string tried;
    for (const auto& path : candidates) {
        std::string why;
        if (!path_exists(path)) {
            why = "not found";
        } else if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); !handle) {
            const char* e = ::dlerror();
            why = e ? e : "dlopen failed";
        } else {
            return handle;
        }
        tried += (tried.empty() ? "" : "; ") + path.string() + " (" + why + ")";
    }
    return fail(
        AppError::configuration("the module " + std::string(file_name) + " could not be loaded: tried " + tried));
}

}  // namespace pellor
