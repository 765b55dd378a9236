#include "ui/gtk/remembered_icon.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "config/paths.hpp"
#include "ui/gtk/theme_start.hpp"

namespace pellor {

namespace {

constexpr std::string_view kRecordHeader = "pellor-calendar icon record 1";

std::string icon_theme_name(GdkDisplay* display) {
    char* name = nullptr;
    g_object_get(gtk_settings_get_for_display(display), "gtk-icon-theme-name", &name, nullptr);
    std::string out = gtk::str(name);
    g_free(name);
    return out;
}

bool names_a_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<int> positive_number(std::string_view text) {
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n <= 0) return std::nullopt;
    return n;
}

// GTK draws a symbolic image file (".symbolic.png": its red, green and blue
// say how much of the success, warning and error colours a pixel takes, the
// rest being the foreground) through a colour matrix built from the style's
// colours, which it applies only to what its theme looked up. The same
// matrix, for the same file.
void push_symbolic_colors(GtkSnapshot* snapshot, const GdkRGBA* colors, gsize n_colors) {
    // GTK's own defaults, for a caller that gives no colours.
    static const GdkRGBA defaults[] = {{0.7450980392156863f, 0.7450980392156863f, 0.7450980392156863f, 1.0f},
                                       {0.796887159533074f, 0.0f, 0.0f, 1.0f},
                                       {0.9570458533607996f, 0.47266346227206835f, 0.2421911955443656f, 1.0f},
                                       {0.3046921492332342f, 0.6015716792553597f, 0.023437857633325704f, 1.0f}};
    auto color = [&](gsize i) { return i < n_colors ? colors[i] : defaults[i]; };
    const GdkRGBA fg = color(GTK_SYMBOLIC_COLOR_FOREGROUND), error = color(GTK_SYMBOLIC_COLOR_ERROR),
                  warning = color(GTK_SYMBOLIC_COLOR_WARNING), success = color(GTK_SYMBOLIC_COLOR_SUCCESS);
    graphene_matrix_t matrix;
    graphene_vec4_t offset;
    const float values[16] = {success.red - fg.red,
                              success.green - fg.green,
                              success.blue - fg.blue,
                              0,
                              warning.red - fg.red,
                              warning.green - fg.green,
                              warning.blue - fg.blue,
                              0,
                              error.red - fg.red,
                              error.green - fg.green,
                              error.blue - fg.blue,
                              0,
                              0,
                              0,
                              0,
                              fg.alpha};
    graphene_matrix_init_from_float(&matrix, values);
    graphene_vec4_init(&offset, fg.red, fg.green, fg.blue, 0);
    gtk_snapshot_push_color_matrix(snapshot, &matrix, &offset);
}

bool is_symbolic_file(const std::filesystem::path& file) { return file.string().ends_with(".symbolic.png"); }

// What the theme hands out can be drawn the same from its file alone when
// it is a raster image: a scalable one is drawn (and a symbolic one
// coloured) by other means.
bool drawable_from_file(const std::filesystem::path& file) { return file.extension() == ".png"; }

// The remembered file as the image's paintable: drawn as GTK draws a themed
// icon of that size, never scaled up, centred in what the image gives it.
G_DECLARE_FINAL_TYPE(PellorRememberedPaintable, pellor_remembered_paintable, PELLOR, REMEMBERED_PAINTABLE, GObject)
struct _PellorRememberedPaintable {
    GObject parent;
    GdkPaintable* file;
    int size;
    bool symbolic;
};

void remembered_snapshot_symbolic(GtkSymbolicPaintable* paintable, GdkSnapshot* snapshot, double width, double height,
                                  const GdkRGBA* colors, gsize n_colors) {
    auto* self = reinterpret_cast<PellorRememberedPaintable*>(paintable);
    double w = std::min<double>(self->size, width), h = std::min<double>(self->size, height);
    double x = (width - w) / 2, y = (height - h) / 2;
    gtk_snapshot_save(snapshot);
    if (x != 0 || y != 0) {
        graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
        gtk_snapshot_translate(snapshot, &at);
    }
    if (self->symbolic) push_symbolic_colors(snapshot, colors, n_colors);
    gdk_paintable_snapshot(self->file, snapshot, w, h);
    if (self->symbolic) gtk_snapshot_pop(snapshot);
    gtk_snapshot_restore(snapshot);
}

void remembered_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
    remembered_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(paintable), snapshot, width, height, nullptr, 0);
}

int remembered_size(GdkPaintable* paintable) { return reinterpret_cast<PellorRememberedPaintable*>(paintable)->size; }

void remembered_paintable_init(GdkPaintableInterface* iface) {
    iface->snapshot = remembered_snapshot;
    iface->get_intrinsic_width = remembered_size;
    iface->get_intrinsic_height = remembered_size;
}

void remembered_symbolic_init(GtkSymbolicPaintableInterface* iface) {
    iface->snapshot_symbolic = remembered_snapshot_symbolic;
}

G_DEFINE_FINAL_TYPE_WITH_CODE(PellorRememberedPaintable, pellor_remembered_paintable, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, remembered_paintable_init)
                                  G_IMPLEMENT_INTERFACE(GTK_TYPE_SYMBOLIC_PAINTABLE, remembered_symbolic_init))

void pellor_remembered_paintable_dispose(GObject* object) {
    g_clear_object(&reinterpret_cast<PellorRememberedPaintable*>(object)->file);
    G_OBJECT_CLASS(pellor_remembered_paintable_parent_class)->dispose(object);
}

void pellor_remembered_paintable_class_init(PellorRememberedPaintableClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = pellor_remembered_paintable_dispose;
}

void pellor_remembered_paintable_init(PellorRememberedPaintable*) {}

}  // namespace

std::string format_icon_record(const IconRecord& r) {
    std::string out(kRecordHeader);
    out += "\nname " + r.icon_name;
    out += "\ntheme " + r.theme;
    out += r.right_to_left ? "\ndirection rtl" : "\ndirection ltr";
    out += "\nsize " + std::to_string(r.size);
    out += "\nscale " + std::to_string(r.scale);
    out += "\nfile " + r.file.string() + "\n";
    return out;
}

std::optional<IconRecord> parse_icon_record(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    constexpr std::string_view keys[] = {"name ", "theme ", "direction ", "size ", "scale ", "file "};
    if (lines.size() != 1 + std::size(keys) || lines[0] != kRecordHeader) return std::nullopt;
    std::string_view values[std::size(keys)];
    for (size_t i = 0; i < std::size(keys); i++) {
        if (!lines[i + 1].starts_with(keys[i])) return std::nullopt;
        values[i] = lines[i + 1].substr(keys[i].size());
    }
    IconRecord r;
    r.icon_name = values[0];
    r.theme = values[1];
    if (values[2] != "ltr" && values[2] != "rtl") return std::nullopt;
    r.right_to_left = values[2] == "rtl";
    auto size = positive_number(values[3]);
    auto scale = positive_number(values[4]);
    if (!size || !scale || r.icon_name.empty()) return std::nullopt;
    r.size = *size;
    r.scale = *scale;
    r.file = std::string(values[5]);
    if (!r.file.is_absolute()) return std::nullopt;
    return r;
}

RememberedIcon::RememberedIcon(GdkDisplay* display, std::filesystem::path record_file, const char* icon_name)
    : display_(display), record_file_(std::move(record_file)), icon_name_(icon_name) {
    if (auto text = read_file(record_file_)) record_ = parse_icon_record(*text);
    bool fits = record_ && record_->icon_name == icon_name_ && record_->theme == icon_theme_name(display_) &&
                record_->right_to_left == (gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL) &&
                drawable_from_file(record_->file) && names_a_file(record_->file);
    if (!fits) {
        record_.reset();
        (void)gtk_icon_theme_get_for_display(display_);
    }
}

RememberedIcon::~RememberedIcon() {
    unmapped_.disconnect();
    mapped_.disconnect();
    rescaled_.disconnect();
    icon_theme_changed_.disconnect();
}

void RememberedIcon::attach(GtkButton* button) {
    button_ = button;
    if (!record_) return;
    GFile* file = g_file_new_for_path(record_->file.c_str());
    auto* icon = static_cast<PellorRememberedPaintable*>(g_object_new(pellor_remembered_paintable_get_type(), nullptr));
    icon->file = GDK_PAINTABLE(gtk_icon_paintable_new_for_file(file, record_->size, record_->scale));
    icon->size = record_->size;
    icon->symbolic = is_symbolic_file(record_->file);
    g_object_unref(file);
    // As the button builds an icon of its own: the image is no part of
    // what the button says to assistive technologies.
    GtkWidget* image = GTK_WIDGET(
        g_object_new(GTK_TYPE_IMAGE, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, "paintable", icon, nullptr));
    g_object_unref(icon);
    gtk_button_set_child(button_, image);
    gtk_widget_add_css_class(GTK_WIDGET(button_), "image-button");
    showing_file_ = true;

    auto check_scale = [this] {
        if (showing_file_ && gtk_widget_get_scale_factor(GTK_WIDGET(button_)) != record_->scale) take_from_theme();
    };
    mapped_ = gtk::connect_signal(button_, "map", check_scale);
    rescaled_ = gtk::connect_notify(button_, "scale-factor", check_scale);
    // With the window hidden the switch cannot be seen, nor its wait for
    // the theme felt; the window is unmapped before its children are. (A
    // panel opened over the month unmaps the button too, at a moment when
    // the theme may still be loading.)
    unmapped_ = gtk::connect_signal(button_, "unmap", [this] {
        GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(GTK_WIDGET(button_)));
        if (showing_file_ && !theme_pending() && window && !gtk_widget_get_mapped(window)) take_from_theme();
    });
    icon_theme_changed_ = gtk::connect_notify(gtk_settings_get_for_display(display_), "gtk-icon-theme-name", [this] {
        if (showing_file_) take_from_theme();
    });
}

void RememberedIcon::take_from_theme() {
    showing_file_ = false;
    gtk_button_set_icon_name(button_, icon_name_.c_str());
    remember();
}

void RememberedIcon::remember() {
    if (showing_file_ || !button_) return;
    auto choice = theme_choice();
    if (!choice || choice == record_) return;
    record_ = std::move(choice);
    // A cache: should it not be written, the next start asks the theme.
    if (create_dir_all(record_file_.parent_path()))
        (void)write_file_atomic(record_file_, format_icon_record(*record_), false);
}

std::optional<IconRecord> RememberedIcon::theme_choice() const {
    // The size the image asks for: the style sheet's icon size.
    GtkWidget* image = gtk_button_get_child(button_);
    if (!GTK_IS_IMAGE(image)) return std::nullopt;
    int size = 0;
    gtk_widget_measure(image, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &size, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    IconRecord r;
    r.icon_name = icon_name_;
    r.theme = icon_theme_name(display_);
    r.right_to_left = gtk_widget_get_direction(GTK_WIDGET(button_)) == GTK_TEXT_DIR_RTL;
    r.size = size;
    r.scale = gtk_widget_get_scale_factor(GTK_WIDGET(button_));
    GtkIconPaintable* icon =
        gtk_icon_theme_lookup_icon(gtk_icon_theme_get_for_display(display_), icon_name_.c_str(), nullptr, size, r.scale,
                                   r.right_to_left ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR, GtkIconLookupFlags(0));
    GFile* file = icon ? gtk_icon_paintable_get_file(icon) : nullptr;
    char* path = file ? g_file_get_path(file) : nullptr;
    // GTK's built-in icons live in its resources, with no path to remember.
    if (path) r.file = path;
    g_free(path);
    if (file) g_object_unref(file);
    if (icon) g_object_unref(icon);
    if (!drawable_from_file(r.file) || r.file.string().find('\n') != std::string::npos ||
        r.theme.find('\n') != std::string::npos)
        return std::nullopt;
    return r;
}

}  // namespace pellor
