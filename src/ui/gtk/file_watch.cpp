#include "ui/gtk/file_watch.hpp"

#include <algorithm>
#include <system_error>

#include "support/logging.hpp"

namespace pellor {

namespace fs = std::filesystem;

namespace {

// Links followed from one watched name, as far as stat() would.
constexpr int kMaxLinks = 8;

void add_unique(std::vector<std::string>& keys, std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

// The file itself while its folder exists; otherwise the nearest folder
// above it that does, where the missing one will appear.
void add_path(const fs::path& file, std::vector<std::string>& keys) {
    std::error_code ec;
    fs::path folder = file.parent_path();
    if (folder.empty() || fs::is_directory(folder, ec)) {
        add_unique(keys, "file " + file.string());
        return;
    }
    while (folder.has_relative_path() && !fs::is_directory(folder, ec)) folder = folder.parent_path();
    if (fs::is_directory(folder, ec)) add_unique(keys, "folder " + folder.string());
}

// The name, then each link target on the way to the file stat() reads:
// writing a link's target changes what is read through the link.
void add_with_targets(fs::path file, std::vector<std::string>& keys) {
    for (int i = 0; i <= kMaxLinks; i++) {
        add_path(file, keys);
        std::error_code ec;
        if (!fs::is_symlink(file, ec)) return;
        fs::path target = fs::read_symlink(file, ec);
        if (ec) return;
        file = (target.is_absolute() ? target : file.parent_path() / target).lexically_normal();
    }
}

GFileMonitor* open_monitor(const std::string& key, gpointer self, GCallback handler) {
    bool folder = key.starts_with("folder ");
    std::string path = key.substr(key.find(' ') + 1);
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileMonitor* monitor = folder ? g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error)
                                   : g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (!monitor) {
        // The popup still works; it just restyles only when told to.
        logger_for("pellor_calendar::ui::file_watch")
            ->warn("cannot watch {}: {}", path, error ? error->message : "unknown error");
        g_clear_error(&error);
        return nullptr;
    }
    g_signal_connect(monitor, "changed", handler, self);
    return monitor;
}

void close_monitor(GFileMonitor* monitor, gpointer self) {
    if (!monitor) return;
    g_signal_handlers_disconnect_by_data(monitor, self);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
}

}  // namespace

void FileWatch::start(std::vector<fs::path> files, std::function<void()> changed) {
    cancel();
    files_ = std::move(files);
    changed_ = std::move(changed);
    rearm();
}

void FileWatch::cancel() {
    for (auto& m : monitors_) close_monitor(m.monitor, this);
    monitors_.clear();
    changed_ = nullptr;
}

void FileWatch::rearm() {
    std::vector<std::string> keys;
    for (const auto& f : files_) add_with_targets(f, keys);
    std::vector<Monitor> next;
    for (auto& key : keys) {
        auto kept = std::find_if(monitors_.begin(), monitors_.end(), [&](const Monitor& m) { return m.key == key; });
        if (kept != monitors_.end()) {
            next.push_back(std::exchange(*kept, Monitor{}));
            continue;
        }
        next.push_back(Monitor{key, open_monitor(key, this, G_CALLBACK(on_event))});
    }
    for (auto& m : monitors_) close_monitor(m.monitor, this);
    monitors_ = std::move(next);
}

void FileWatch::on_event(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
    auto* watch = static_cast<FileWatch*>(self);
    // A folder or link that came or went changes what must be watched.
    watch->rearm();
    if (watch->changed_) watch->changed_();
}

}  // namespace pellor
