#include "ui/gtk/style.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pellor {

namespace {

// The base sheet is the first of the plan's list positions.
constexpr int kBaseSheetPriority = kStyleSheetBasePriority + 1;

// Never destroyed: the providers stay with the display until the exit.
std::vector<GtkCssProvider*>& installed_providers() {
    static auto* providers = new std::vector<GtkCssProvider*>;
    return *providers;
}

void load_css_text(GtkCssProvider* provider, std::string_view css) {
#if GTK_CHECK_VERSION(4, 12, 0)
    // The call that takes a length is deprecated from 4.12 on.
    gtk_css_provider_load_from_string(provider, std::string(css).c_str());
#else
    gtk_css_provider_load_from_data(provider, css.data(), static_cast<gssize>(css.size()));
#endif
}

}  // namespace

void apply_style(const StylePlan& plan) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    auto& installed = installed_providers();
    for (GtkCssProvider* p : installed) {
        gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(p));
        g_object_unref(p);
    }
    installed.clear();

    // A sheet that cannot be read adds no rules, like a missing one; GTK
    // reports it and syntax errors inside a sheet itself.
    auto load = [&](int priority, auto&& fill) {
        GtkCssProvider* provider = gtk_css_provider_new();
        fill(provider);
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                                   static_cast<guint>(priority));
        installed.push_back(provider);
    };
    bool has_base = std::any_of(plan.sheets.begin(), plan.sheets.end(),
                                [](const StyleSheet& s) { return s.priority == kBaseSheetPriority; });
    if (!has_base)
        load(kBaseSheetPriority, [](GtkCssProvider* p) {
            std::string_view text = builtin_style_sheet();
            load_css_text(p, text);
        });
    for (const StyleSheet& sheet : plan.sheets)
        load(sheet.priority, [&](GtkCssProvider* p) { gtk_css_provider_load_from_path(p, sheet.file.c_str()); });
    load(plan.rule_priority, [&](GtkCssProvider* p) { load_css_text(p, plan.rule); });
}

void apply_style(const AppPaths& paths) { apply_style(plan_style(paths)); }

void apply_calendar_colors(std::string_view css) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    // Never destroyed, like the theme's providers.
    static GtkCssProvider* provider = nullptr;
    static auto* loaded = new std::string;
    if (css == *loaded) return;
    if (!provider) {
        provider = gtk_css_provider_new();
        // Above the theme's sheets and rule: the colour is the calendar's.
        gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                                   static_cast<guint>(kGeneratedRulePriority + 1));
    }
    load_css_text(provider, css);
    loaded->assign(css);
}

}  // namespace pellor
