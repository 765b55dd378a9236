#pragma once
#include <filesystem>
#include <optional>

#include "support/error.hpp"

namespace pellor {

namespace fs = std::filesystem;

// Every file and directory the program touches, resolved once at start.
struct AppPaths {
    fs::path system_dir;
    fs::path data_dir;
    fs::path state_dir;
    fs::path cache_dir;
    fs::path database_file;
    fs::path system_config_file;
    fs::path system_settings_file;
    fs::path config_file;
    fs::path system_style_file;
    fs::path system_theme_file;
    fs::path system_themes_dir;
    fs::path theme_cache_file;
    fs::path active_theme_file;
    fs::path events_enabled_file;
    fs::path settings_icon_file;
    // The style sheet and themes shipped with the program in its own prefix
    // (<exe dir>/../share/pellor-calendar), used when the system directory
    // has none: a per-user install writes nothing to /etc. Empty when the
    // executable's location is unknown.
    fs::path shipped_dir;

    // Reads the XDG variables (falling back to HOME) and creates the data,
    // state and cache directories.
    static Result<AppPaths> resolve();

    // The same layout below explicit bases; creates nothing. Tests build
    // their paths with this so they never touch the real system directory
    // or home.
    static AppPaths from_bases(const fs::path& system_dir, const fs::path& data, const fs::path& state,
                               const fs::path& cache, const fs::path& config);

    fs::path socket_file() const { return cache_dir / "pellor-calendar.sock"; }
};

// mkdir -p with mode 0777 before the umask; an existing directory is fine.
Status create_dir_all(const fs::path& dir);

// The events switch file: true, false, or unset (nullopt).
std::optional<bool> events_enabled(const AppPaths& paths);
std::optional<bool> parse_events_switch(std::string_view text);

// Whole-file helpers shared by the configuration, theme and export writers.
Result<std::string> read_file(const fs::path& path);
// Writes through a temporary file in the same directory and renames it into
// place, so readers see the old or the new text, never a part.
// `durable` syncs the data before the rename; caches can skip that.
Status write_file_atomic(const fs::path& path, std::string_view content, bool durable = true);
// stat() succeeds (links followed).
bool path_exists(const fs::path& path);

// The directory of the running executable (from /proc/self/exe); empty when
// it cannot be read.
fs::path executable_dir();

}  // namespace pellor
