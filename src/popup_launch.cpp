/*
 * Starts reading today's events on a second thread, then tries the popup module beside the
 * executable and after that in PELLOR_MODULE_DIR. The first one that loads and exports the entry
 * symbol is run, with the pending read passed along in its PopupStart. When none works, the error
 * carries the last reason recorded.
 */
#include "popup_launch.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <vector>

namespace pellor {

namespace {
std::string executable_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return fs::path(buf).parent_path().string();
}
}  // namespace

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
    if (auto dir = executable_dir(); !dir.empty()) candidates.push_back(fs::path(dir) / kPopupModuleName);
    candidates.push_back(fs::path(PELLOR_MODULE_DIR) / kPopupModuleName);
    std::string last_error = "not found";
    for (const auto& path : candidates) {
        // A missing file leaves last_error alone, so an earlier candidate's load failure is still
        // reported.
        if (!path_exists(path)) continue;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = ::dlerror();
            last_error = e ? e : "dlopen failed";
            continue;
        }
        auto entry = reinterpret_cast<PopupEntry>(::dlsym(handle, kPopupEntrySymbol));
        if (!entry) {
            last_error = path.string() + ": no popup entry point";
            continue;
        }
        return entry(start);
    }
    // If the read was started, returning waits for it: the last future from std::async blocks on
    // destruction.
    return fail(AppError::configuration("the popup module " + std::string(kPopupModuleName) +
                                        " could not be loaded: " + last_error));
}

}  // namespace pellor
