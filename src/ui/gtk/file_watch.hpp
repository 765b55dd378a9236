#pragma once
// Tells the main thread when any of a few files may have changed, through
// the kernel's file notifications instead of looking at them on a timer.
#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pellor {

// Sees a file written, created, removed or renamed into place, also when
// its folder does not exist yet (the nearest existing folder above it is
// watched until it does), and, for a symbolic link, its target written.
// The callback runs on the main context the watch was started on; it may
// also run for a change that left the files as they were.
class FileWatch {
public:
    FileWatch() = default;
    ~FileWatch() { cancel(); }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    void start(std::vector<std::filesystem::path> files, std::function<void()> changed);
    void cancel();

private:
    struct Monitor {
        std::string key;
        GFileMonitor* monitor = nullptr;
    };
    // Watches what the files' current state asks for; keeps the monitors
    // that are still right, so no change between two of them is missed.
    void rearm();
    static void on_event(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self);

    std::vector<std::filesystem::path> files_;
    std::function<void()> changed_;
    std::vector<Monitor> monitors_;
};

}  // namespace pellor
