#include "ui/gtk/style.hpp"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <vector>

namespace pellor {

namespace {

// The base sheet is the first of the plan's list positions.
constexpr int kBaseSheetPriority = kStyleSheetBasePriority + 1;

std::vector<Glib::RefPtr<Gtk::CssProvider>>& installed_providers() {
    static std::vector<Glib::RefPtr<Gtk::CssProvider>> providers;
    return providers;
}

}  // namespace

void apply_style(const StylePlan& plan) {
    auto display = Gdk::Display::get_default();
    if (!display) return;
    auto& installed = installed_providers();
    for (auto& p : installed) Gtk::StyleContext::remove_provider_for_display(display, p);
    installed.clear();

    auto add = [&](const Glib::RefPtr<Gtk::CssProvider>& provider, int priority) {
        Gtk::StyleContext::add_provider_for_display(display, provider, static_cast<guint>(priority));
        installed.push_back(provider);
    };
    // A sheet that cannot be read is skipped like a missing one; syntax
    // errors inside a sheet are GTK's to report.
    auto load = [&](int priority, auto&& fill) {
        auto provider = Gtk::CssProvider::create();
        try {
            fill(*provider);
        } catch (const Glib::Error&) {
            return;
        }
        add(provider, priority);
    };
    bool has_base = std::any_of(plan.sheets.begin(), plan.sheets.end(),
                                [](const StyleSheet& s) { return s.priority == kBaseSheetPriority; });
    if (!has_base)
        load(kBaseSheetPriority, [](Gtk::CssProvider& p) { p.load_from_data(std::string(builtin_style_sheet())); });
    for (const StyleSheet& sheet : plan.sheets)
        load(sheet.priority, [&](Gtk::CssProvider& p) { p.load_from_path(sheet.file.string()); });
    load(plan.rule_priority, [&](Gtk::CssProvider& p) { p.load_from_data(plan.rule); });
}

void apply_style(const AppPaths& paths) { apply_style(plan_style(paths)); }

}  // namespace pellor
