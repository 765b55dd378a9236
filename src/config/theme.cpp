/*
 * Decides which style sheets apply and at what priority, and adds a font rule generated from the
 * configuration. System files win over shipped ones, and a named theme counts only while its file
 * is found in the themes directory. Nothing is cached: each plan reads the disk again, and the
 * file stamps let a caller notice that a new plan is due.
 */
#include "config/theme.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "config/config.hpp"
#include "support/text.hpp"

namespace pellor {

namespace fs = std::filesystem;

// With no shipped directory the system path is returned even if it doesn't exist; list_themes then
// yields an empty list.
fs::path themes_dir(const AppPaths& paths) {
    std::error_code ec;
    if (paths.shipped_dir.empty() || fs::is_directory(paths.system_themes_dir, ec)) return paths.system_themes_dir;
    return paths.shipped_dir / "themes";
}

fs::path base_style_file(const AppPaths& paths) {
    if (paths.shipped_dir.empty() || path_exists(paths.system_style_file)) return paths.system_style_file;
    return paths.shipped_dir / "style.css";
}

std::vector<std::string> list_themes(const AppPaths& paths) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(themes_dir(paths), ec);
    if (ec) return names;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (p.extension() != ".css") continue;
        std::string stem = p.stem().string();
        // Names that aren't valid UTF-8 are left out, so active_theme can't select them either.
        if (!valid_utf8(stem)) continue;
        names.push_back(std::move(stem));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> active_theme(const AppPaths& paths) {
    auto text = read_file(paths.active_theme_file);
    if (!text || !valid_utf8(*text)) return std::nullopt;
    std::string name(trim_unicode(*text));
    if (name.empty()) return std::nullopt;
    auto themes = list_themes(paths);
    // Requiring a listed name means a removed theme, or text containing a slash, selects nothing.
    // style_sheets relies on this when it builds a path from the name.
    if (std::find(themes.begin(), themes.end(), name) == themes.end()) return std::nullopt;
    return name;
}

// The name is not checked here but when active_theme reads it back, which also trims the newline.
// An empty name therefore clears the selection.
Status set_active_theme(const AppPaths& paths, std::string_view name) {
    if (auto parent = paths.active_theme_file.parent_path(); !parent.empty()) {
        if (auto r = create_dir_all(parent); !r) return r;
    }
    std::string content(name);
    content += '\n';
    return write_file_atomic(paths.active_theme_file, content);
}

std::vector<StyleSheet> style_sheets(const AppPaths& paths) {
    std::vector<fs::path> candidates{base_style_file(paths), paths.system_theme_file};
    if (auto name = active_theme(paths)) candidates.push_back(themes_dir(paths) / (*name + ".css"));
    candidates.push_back(paths.theme_cache_file);
    std::vector<StyleSheet> sheets;
    for (size_t i = 0; i < candidates.size(); i++) {
        if (!path_exists(candidates[i])) continue;
        // With a named theme the four candidates get 600 to 603. If the system theme is missing,
        // the named one still gets 602; with no named theme the cache sheet moves up to 602.
        sheets.push_back(StyleSheet{candidates[i], kStyleSheetBasePriority + static_cast<int>(i) + 1});
    }
    return sheets;
}

std::string generated_style_rule(std::string_view font_family, unsigned font_size) {
    // Characters that could end the quoted family or the rule are dropped.
    std::string family;
    for (char c : font_family)
        if (c != '\n' && c != '\r' && c != '"' && c != '\\') family += c;
    // Sizes outside 8 to 32 are pulled to the nearer end: 4 becomes 8 and 40 becomes 32.
    unsigned size = std::clamp(font_size, 8u, 32u);
    return ".pellor-calendar, .event-editor { font-family: \"" + family + "\", monospace; font-size: " +
           std::to_string(size) +
           "px; }\nwindow.pellor-calendar-window, .pellor-calendar-window { background-color: transparent; "
           "background-image: none; box-shadow: none; }";
}

StylePlan plan_style(const AppPaths& paths) {
    StylePlan plan;
    plan.sheets = style_sheets(paths);
    AppConfig config = load_config(paths).value_or(AppConfig{});
    plan.rule = generated_style_rule(config.appearance.font_family, config.appearance.font_size);
    return plan;
}

// stat follows links, so pointing a link at another file changes the stamp. A missing file gives
// the all-zero stamp, so its appearance or removal shows up as a difference too.
FileStamp read_file_stamp(const fs::path& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return {};
    FileStamp stamp;
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
    stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    return stamp;
}

ThemeStamps read_theme_stamps(const AppPaths& paths) {
    return ThemeStamps{read_file_stamp(paths.theme_cache_file), read_file_stamp(paths.active_theme_file)};
}

}  // namespace pellor
