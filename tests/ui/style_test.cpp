// Style sheets on the display: their order, the generated rule and the
// compiled-in base sheet.
#include "gtk_fixture.hpp"
#include "ui/gtk/style.hpp"

using namespace pellor;
using namespace pellor::test;

namespace {

double red_of(gtk::Widget& w) { return color_of(w).red * 255; }

TEST_F(PopupTest, LaterSheetsWinAndTheRuleSetsTheFont) {
    PopupComponent& p = start_popup();
    gtk::Label& title = p.widgets().month_title;
    auto sheet = [](int red) { return ".calendar-title { color: rgb(" + std::to_string(red) + ", 0, 0); }"; };
    fs::create_directories(paths.system_themes_dir);
    write_text(paths.system_style_file, sheet(11));
    apply_style(paths);
    pump();
    EXPECT_NEAR(red_of(title), 11, 0.5);
    write_text(paths.system_theme_file, sheet(22));
    apply_style(paths);
    EXPECT_NEAR(red_of(title), 22, 0.5);
    write_text(paths.system_themes_dir / "named.css", sheet(33));
    set_active_theme(paths, "named");
    apply_style(paths);
    EXPECT_NEAR(red_of(title), 33, 0.5);
    write_text(paths.theme_cache_file, sheet(44));
    apply_style(paths);
    EXPECT_NEAR(red_of(title), 44, 0.5);
    // Removing the cache sheet takes its rules away again.
    fs::remove(paths.theme_cache_file);
    apply_style(paths);
    EXPECT_NEAR(red_of(title), 33, 0.5);

    // The generated rule outranks every sheet.
    write_text(paths.theme_cache_file, ".pellor-calendar { font-size: 40px; }");
    write_text(paths.config_file, "[appearance]\nfont_size = 20\n");
    apply_style(paths);
    pump();
    // Measured on the root: the base sheet gives some labels sizes of their own.
    const PangoFontDescription* font =
        pango_context_get_font_description(gtk_widget_get_pango_context(GTK_WIDGET(p.widgets().root.gobj())));
    EXPECT_NEAR(pango_font_description_get_size(font) / double(PANGO_SCALE), 20, 0.01);
}

TEST_F(PopupTest, BuiltInBaseSheetStandsInForAMissingOne) {
    PopupComponent& p = start_popup();
    EXPECT_FALSE(builtin_style_sheet().empty());
    EXPECT_NE(builtin_style_sheet().find(".pellor-calendar"), std::string_view::npos);
    gtk::Box& root = p.widgets().root;
    apply_style(paths);
    pump();
    auto padding_left = [&] {
        GtkBorder padding;
        // GTK 4.10 deprecated the style context with no other reader of a
        // widget's computed padding.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_style_context_get_padding(gtk_widget_get_style_context(GTK_WIDGET(root.gobj())), &padding);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return padding.left;
    };
    int builtin_margin = padding_left();
    EXPECT_GT(builtin_margin, 0);  // the card's padding
    write_text(paths.system_style_file, ".pellor-calendar { padding: 0; }");
    apply_style(paths);
    EXPECT_EQ(padding_left(), 0);
}

}  // namespace
