#pragma once
// Themes and the style sheets of the popup: which files apply, in which
// order and at which priority, and the generated font rule. Loading them
// into the display is the GUI's job (one function over a StylePlan).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "config/paths.hpp"

namespace pellor {

// GTK's application priority is 600; the sheets take 600 + their position
// and the generated rule wins over all of them.
inline constexpr int kStyleSheetBasePriority = 599;
inline constexpr int kGeneratedRulePriority = 610;

// The system themes directory, or the shipped one when the system has none.
std::filesystem::path themes_dir(const AppPaths& paths);
// The system base style sheet, or the shipped one when the system has none.
std::filesystem::path base_style_file(const AppPaths& paths);
// Names of the *.css files in themes_dir, byte order.
std::vector<std::string> list_themes(const AppPaths& paths);
// The name in the active-theme file when it is one of list_themes.
std::optional<std::string> active_theme(const AppPaths& paths);
Status set_active_theme(const AppPaths& paths, std::string_view name);

struct StyleSheet {
    std::filesystem::path file;
    int priority = 0;
    bool operator==(const StyleSheet&) const = default;
};

struct StylePlan {
    std::vector<StyleSheet> sheets;  // existing files only, in application order
    std::string rule;
    int rule_priority = kGeneratedRulePriority;
    bool operator==(const StylePlan&) const = default;
};

// Base sheet, system theme, the active named theme, the cache theme; a
// missing file is skipped but still counts for the positions after it.
std::vector<StyleSheet> style_sheets(const AppPaths& paths);
// The font rule and the transparent window background.
std::string generated_style_rule(std::string_view font_family, unsigned font_size);
// Everything one application of the style needs; reads the configuration
// afresh (the defaults when it cannot be read).
StylePlan plan_style(const AppPaths& paths);

// Modification time (ns since the epoch), size and inode of a watched file;
// all 0 when it cannot be read. The inode tells apart a file replaced by
// another of the same size within one tick of the file system's clock, as
// an editor's save or a new link to another sheet can do.
struct FileStamp {
    int64_t mtime_ns = 0;
    uint64_t size = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

struct ThemeStamps {
    FileStamp theme_cache;
    FileStamp active_theme;
    bool operator==(const ThemeStamps&) const = default;
};

FileStamp read_file_stamp(const std::filesystem::path& file);
ThemeStamps read_theme_stamps(const AppPaths& paths);

}  // namespace pellor
