/*
 * Works out where the program's files live and supplies the small file helpers the rest of the
 * configuration code builds on. Base directories come from the environment, are turned into one
 * fixed layout, and the data, state and cache directories are created on the way. Failures travel
 * back as results that carry the system error, so errno is captured before any cleanup call can
 * overwrite it.
 */
#include "config/paths.hpp"

#include "support/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace pellor {

namespace {

const char* kSystemDir = "/etc/pellor-calendar";

// HOME matters only when the variable is unset, so a process with all four XDG variables set
// resolves without it.
Result<fs::path> resolve_base(const char* variable, const char* fallback) {
    // Raw bytes, no encoding check: an empty or relative value is used as set.
    if (const char* v = std::getenv(variable)) return fs::path(v);
    const char* home = std::getenv("HOME");
    if (!home) return fail(AppError::configuration("HOME is not set"));
    return fs::path(home) / fallback;
}

// Normalizing drops the ".." by text alone: /opt/p/bin gives /opt/p/share/pellor-calendar.
fs::path shipped_data_dir() {
    fs::path dir = executable_dir();
    if (dir.empty()) return {};
    return (dir / ".." / "share" / "pellor-calendar").lexically_normal();
}

}  // namespace

fs::path executable_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return fs::path(buf).parent_path();
}

Status create_dir_all(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(AppError::io(EEXIST));
    }
    fs::path parent = dir.parent_path();
    // The root is its own parent and a bare relative name has an empty one; both end the recursion
    // here.
    if (!parent.empty() && parent != dir) {
        if (auto r = create_dir_all(parent); !r) return r;
    }
    // EEXIST counts as success because another process may create the directory after the stat
    // above. A trailing slash leads here too: for "a/b/" the parent "a/b" is made first.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return fail(AppError::last_os_error());
    return {};
}

AppPaths AppPaths::from_bases(const fs::path& system_dir, const fs::path& data, const fs::path& state,
                              const fs::path& cache, const fs::path& config) {
    AppPaths p;
    p.system_dir = system_dir;
    p.data_dir = data / "pellor-calendar";
    p.state_dir = state / "pellor-calendar";
    p.cache_dir = cache / "pellor-calendar";
    p.database_file = p.data_dir / "calendar.db";
    p.system_config_file = p.system_dir / "config.toml";
    p.system_settings_file = p.system_dir / "settings.toml";
    p.config_file = config / "pellor-calendar" / "config.toml";
    p.system_style_file = p.system_dir / "style.css";
    p.system_theme_file = p.system_dir / "theme.css";
    p.system_themes_dir = p.system_dir / "themes";
    p.theme_cache_file = p.cache_dir / "theme.css";
    // This one sits under "pellor", not "pellor-calendar" like the other per-user files.
    p.active_theme_file = config / "pellor" / ".active-theme";
    p.events_enabled_file = p.cache_dir / "events-enabled";
    p.settings_icon_file = p.cache_dir / "settings-icon";
    return p;
}

// Stops at the first failure and leaves directories already made in place. The configuration
// directory is resolved but not created, so a writer has to create it first, as set_active_theme
// does.
Result<AppPaths> AppPaths::resolve() {
    auto data = resolve_base("XDG_DATA_HOME", ".local/share");
    if (!data) return fail(data.error());
    if (auto r = create_dir_all(*data / "pellor-calendar"); !r) return fail(r.error());
    auto state = resolve_base("XDG_STATE_HOME", ".local/state");
    if (!state) return fail(state.error());
    if (auto r = create_dir_all(*state / "pellor-calendar"); !r) return fail(r.error());
    auto cache = resolve_base("XDG_CACHE_HOME", ".cache");
    if (!cache) return fail(cache.error());
    if (auto r = create_dir_all(*cache / "pellor-calendar"); !r) return fail(r.error());
    auto config = resolve_base("XDG_CONFIG_HOME", ".config");
    if (!config) return fail(config.error());
    AppPaths paths = from_bases(kSystemDir, *data, *state, *cache, *config);
    // from_bases leaves this empty, which turns off the fallback to shipped styles for paths built
    // directly from it.
    paths.shipped_dir = shipped_data_dir();
    return paths;
}

// Surrounding ASCII whitespace is ignored but case is not: " on\n" is true, while "ON" and blank
// text are unset.
std::optional<bool> parse_events_switch(std::string_view text) {
    const char* ws = " \t\n\r\f\v";
    auto b = text.find_first_not_of(ws);
    if (b == std::string_view::npos) return std::nullopt;
    auto e = text.find_last_not_of(ws);
    std::string_view w = text.substr(b, e - b + 1);
    if (w == "1" || w == "on" || w == "yes" || w == "true") return true;
    if (w == "0" || w == "no" || w == "off" || w == "false") return false;
    return std::nullopt;
}


// An unreadable file, invalid UTF-8 and an unknown word all come out as unset, so callers can't
// tell them apart.
std::optional<bool> events_enabled(const AppPaths& paths) {
    auto text = read_file(paths.events_enabled_file);
    if (!text || !valid_utf8(*text)) return std::nullopt;
    return parse_events_switch(*text);
}

Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(AppError::last_os_error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; trying again loses nothing.
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(AppError::io(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

bool path_exists(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

Status write_file_atomic(const fs::path& path, std::string_view content, bool durable) {
    fs::path dir = path.parent_path();
    // The temporary file shares the target's directory because rename can't cross file systems.
    // For /a/b.toml the template is /a/.b.toml.XXXXXX, and mkstemp fills in the X's within this
    // string, which later calls use as the name.
    std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/." + path.filename().string() + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return fail(AppError::last_os_error());
    // The error is passed by value, so errno is read before close and unlink can change it.
    auto cleanup_fail = [&](int e) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(AppError::io(e));
    };
    // mkstemp creates 0600; give the file the mode a plain create would.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    size_t off = 0;
    while (off < content.size()) {
        ssize_t n = ::write(fd, content.data() + off, content.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return cleanup_fail(errno);
        }
        // write may take fewer bytes than asked; the loop goes on from the first unwritten one.
        off += static_cast<size_t>(n);
    }
    // Without this sync, a crash after the rename could leave the new name with missing data.
    if (durable && ::fsync(fd) != 0) return cleanup_fail(errno);
    // close can report a delayed write error. The descriptor must not be closed a second time, so
    // this path unlinks by itself instead of using cleanup_fail.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return fail(AppError::io(e));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return fail(AppError::io(e));
    }
    return {};
}

}  // namespace pellor
