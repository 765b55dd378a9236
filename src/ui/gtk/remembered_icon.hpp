#pragma once
// A button's themed icon, shown from the file the icon theme gave it in an
// earlier run. GTK 4 reads the whole icon theme before it hands out a single
// icon (every name in every folder of Adwaita): about 2 MB that stay
// resident, and a worker thread's 10 ms on the cold start's processors, for
// the popup's one themed icon. The file the theme chose is kept in a small
// record in the cache; a start that finds the same icon theme, text
// direction and scale draws that file the way GTK draws a themed icon (a
// symbolic file takes the button's colour), and the theme is not loaded.
//
// The record is checked against the theme again once the theme is loaded
// anyway (the user's widget theme, which comes with the first input, asks
// for it): when the window is next hidden the button takes its icon from
// the theme, and the record follows. The icon theme or the scale changing
// while the file is shown does the same at once. Only a raster file is
// remembered: a scalable one is drawn, and coloured, by other means.
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ui/gtk/gtk_handles.hpp"

namespace pellor {

// What the theme gave for one icon, and where it applies.
struct IconRecord {
    std::string icon_name;
    std::string theme;
    bool right_to_left = false;
    int size = 0;
    int scale = 0;
    std::filesystem::path file;

    bool operator==(const IconRecord&) const = default;
};

// The record's text form; nullopt for a text that is not one (another
// version's, cut short, edited).
std::string format_icon_record(const IconRecord& record);
std::optional<IconRecord> parse_icon_record(std::string_view text);

class RememberedIcon {
public:
    // Reads the record for `icon_name` (before the widgets are built): when it
    // does not fit this start, GTK's worker thread starts loading the theme
    // now, while the window is built, instead of the main thread at the
    // first draw.
    RememberedIcon(GdkDisplay* display, std::filesystem::path record_file, const char* icon_name);
    ~RememberedIcon();
    RememberedIcon(const RememberedIcon&) = delete;
    RememberedIcon& operator=(const RememberedIcon&) = delete;

    // `button` shows `icon_name` from the theme; with a fitting record it
    // shows the remembered file instead, until the theme is consulted.
    void attach(GtkButton* button);
    // Once the button has been drawn with the theme's icon: the record
    // follows what the theme gave. Does nothing while the file is shown.
    void remember();

private:
    void take_from_theme();
    std::optional<IconRecord> theme_choice() const;

    GdkDisplay* display_;
    std::filesystem::path record_file_;
    std::string icon_name_;
    std::optional<IconRecord> record_;
    GtkButton* button_ = nullptr;
    bool showing_file_ = false;
    gtk::Connection unmapped_, mapped_, rescaled_, icon_theme_changed_;
};

}  // namespace pellor
