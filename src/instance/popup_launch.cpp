#include "instance/popup_launch.hpp"

#include "config/modules.hpp"
#include "support/memory.hpp"

#include <dlfcn.h>

#include <string>
#include <system_error>

namespace pellor {

Result<int> run_popup_module(const PopupStart& popup_start) {
    // Loading GTK takes tens of milliseconds on this thread; the first
    // month's events are read on another one meanwhile.
    PopupStart start = popup_start;
    try {
        start.today_events = std::async(std::launch::async, [db = start.paths.database_file] {
                                 PreloadedEvents events = preload_today(db);
                                 // The store's page cache, freed by now, would
                                 // otherwise stay in this thread's arena for good.
                                 return_free_memory();
                                 return events;
                             }).share();
    } catch (const std::system_error&) {
        // No second thread: the popup reads them itself.
    }
    auto handle = open_own_module(kPopupModuleName);
    if (!handle) return fail(handle.error());
    auto entry = reinterpret_cast<PopupEntry>(::dlsym(*handle, kPopupEntrySymbol));
    if (!entry) {
        return fail(
            AppError::configuration("the popup module " + std::string(kPopupModuleName) + " has no popup entry point"));
    }
    return entry(start);
}

}  // namespace pellor
