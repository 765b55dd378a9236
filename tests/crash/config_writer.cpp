// Saves the user configuration through the program's own writer, for the
// crash checks in scripts/crash-safety: the harness kills this tool with
// SIGKILL while it saves, then asks it whether the file is still whole.
//
//   pellor_crash_config_writer ROOT loop        save A, B, A, B ... until killed
//   pellor_crash_config_writer ROOT save a|b    save one of them once
//   pellor_crash_config_writer ROOT verify      print "a" or "b" when the file
//                                               loads and equals one of them;
//                                               otherwise a reason, status 1
//   pellor_crash_config_writer ROOT bench N     N saves; prints microseconds per save
//
// Every path lies below ROOT (the system directory included), so the real
// /etc/pellor-calendar and home are never read or written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/paths.hpp"

namespace {

using pellor::AppConfig;

// Two configurations that differ in every section and greatly in length, so
// a torn or mixed file cannot pass for either.
AppConfig config_a() {
    AppConfig c;
    c.appearance.font_family = "DejaVu Sans Mono, \"Noto Color Emoji\", monospace";
    c.appearance.font_size = 17;
    c.locale.language = "pt-BR";
    c.calendar.week_start = "sunday";
    c.calendar.show_events = true;
    c.calendar.default_event_duration_minutes = 45;
    c.calendar.default_reminder_minutes = 30;
    c.calendar.sync_interval_minutes = 120;
    c.editor.command = "nvim";
    for (int i = 0; i < 300; i++)
        c.editor.args.push_back("--cmd=set option-" + std::to_string(i) + " \"quoted\" \\ páginação ✓");
    c.terminal.command = "foot";
    c.terminal.args = {"--app-id", "pellor-config", "-e"};
    return c;
}

AppConfig config_b() {
    AppConfig c;
    c.appearance.font_family = "Inter";
    c.appearance.font_size = 9;
    c.locale.language = "en-US";
    c.calendar.week_start = "monday";
    c.calendar.show_events = false;
    c.calendar.default_event_duration_minutes = 90;
    c.calendar.default_reminder_minutes = 0;
    c.calendar.sync_interval_minutes = 5;
    c.editor.command = "vi";
    c.terminal.command = "xterm";
    return c;
}

int usage() {
    std::fputs("usage: pellor_crash_config_writer ROOT loop|save a|save b|verify|bench N\n", stderr);
    return 2;
}

int save(const AppConfig& config, const pellor::AppPaths& paths) {
    if (auto r = pellor::save_config(config, paths); !r) {
        std::fprintf(stderr, "save failed: %s\n", r.error().display().c_str());
        return 1;
    }
    return 0;
}

int verify(const pellor::AppPaths& paths) {
    auto text = pellor::read_file(paths.config_file);
    if (!text) {
        std::printf("unreadable: %s\n", text.error().display().c_str());
        return 1;
    }
    auto loaded = pellor::load_config(paths);
    if (!loaded) {
        std::printf("does not load: %s\n", loaded.error().display().c_str());
        return 1;
    }
    const AppConfig a = config_a(), b = config_b();
    const char* name = nullptr;
    if (*text == pellor::config_to_toml(a) && *loaded == pellor::normalize_config(a))
        name = "a";
    else if (*text == pellor::config_to_toml(b) && *loaded == pellor::normalize_config(b))
        name = "b";
    if (!name) {
        std::printf("neither a nor b (%zu bytes)\n", text->size());
        return 1;
    }
    std::printf("%s\n", name);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::filesystem::path root = argv[1];
    const std::string_view mode = argv[2];
    const auto paths =
        pellor::AppPaths::from_bases(root / "etc", root / "data", root / "state", root / "cache", root / "config");

    if (mode == "loop") {
        const AppConfig configs[2] = {config_a(), config_b()};
        for (unsigned i = 0;; i ^= 1)
            if (int r = save(configs[i], paths)) return r;
    }
    if (mode == "save" && argc == 4) {
        std::string_view which = argv[3];
        if (which != "a" && which != "b") return usage();
        return save(which == "a" ? config_a() : config_b(), paths);
    }
    if (mode == "verify") return verify(paths);
    if (mode == "bench" && argc == 4) {
        const int n = std::atoi(argv[3]);
        if (n <= 0) return usage();
        const AppConfig configs[2] = {config_a(), config_b()};
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++)
            if (int r = save(configs[i & 1], paths)) return r;
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%lld\n", static_cast<long long>(us.count() / n));
        return 0;
    }
    return usage();
}
