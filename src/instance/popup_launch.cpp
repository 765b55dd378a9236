#include "instance/popup_launch.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace pellor {

Result<int> run_popup_module(const PopupStart& popup_start) {
    // Loading GTK takes tens of milliseconds on this thread; the first
    // month's events are read on another one meanwhile.
    PopupStart start = popup_start;
    try {
        start.today_events =
            std::async(std::launch::async, [db = start.paths.database_file] { return preload_today(db); }).share();
    } catch (const std::system_error&) {
        // No second thread: the popup reads them itself.
    }
    std::vector<fs::path> candidates;
    auto add = [&](fs::path p) {
        p = p.lexically_normal();
        if (std::find(candidates.begin(), candidates.end(), p) == candidates.end()) candidates.push_back(p);
    };
    // Beside the executable first, so an installed tree works wherever it
    // was unpacked or whatever prefix it was installed with; a build tree
    // keeps the module next to the executable itself.
    if (const fs::path exe_dir = executable_dir(); !exe_dir.empty()) {
        add(exe_dir / kPopupModuleName);
        add(exe_dir / ".." / PELLOR_MODULE_LIBDIR / "pellor-calendar" / kPopupModuleName);
        add(exe_dir / ".." / "lib" / "pellor-calendar" / kPopupModuleName);
    }
    add(fs::path(PELLOR_MODULE_DIR) / kPopupModuleName);
    std::string tried;
    for (const auto& path : candidates) {
        std::string why;
        if (!path_exists(path)) {
            why = "not found";
        } else if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); !handle) {
            const char* e = ::dlerror();
            why = e ? e : "dlopen failed";
        } else if (auto entry = reinterpret_cast<PopupEntry>(::dlsym(handle, kPopupEntrySymbol)); !entry) {
            why = "no popup entry point";
        } else {
            return entry(start);
        }
        tried += (tried.empty() ? "" : "; ") + path.string() + " (" + why + ")";
    }
    return fail(AppError::configuration("the popup module " + std::string(kPopupModuleName) +
                                        " could not be loaded: tried " + tried));
}

}  // namespace pellor
