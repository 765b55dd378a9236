#pragma once
// The popup lives in a module loaded at run time, so the executable (and
// every bar click that only talks to a running popup) never maps GTK.
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "calendar/month.hpp"
#include "storage/visible_events.hpp"
#include "config/config.hpp"
#include "support/error.hpp"
#include "config/paths.hpp"

namespace pellor {

class InstanceListener;

struct PopupStart {
    AppPaths paths;
    AppConfig config;
    std::optional<std::pair<int, int>> position;
    // Today's events, read on another thread while the module loads (may
    // be empty: the popup then reads them itself).
    std::shared_future<PreloadedEvents> today_events;
    // The instance socket, claimed before the module loaded so that of two
    // popups started together only one goes on (taken by the popup; null:
    // the popup claims it itself).
    std::shared_ptr<InstanceListener> listener = {};
};

// The module exports this symbol with C linkage; it runs the GUI until the
// application ends and returns the process exit status.
inline constexpr const char* kPopupEntrySymbol = "pellor_popup_main";
using PopupEntry = int (*)(const PopupStart&);
inline constexpr const char* kPopupModuleName = "pellor-popup.so";

// Loads the module (beside the executable in a build tree, else the
// installed module directory) and runs the popup.
Result<int> run_popup_module(const PopupStart& start);

}  // namespace pellor
