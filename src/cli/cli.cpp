#include "cli/cli.hpp"

#include <array>

#include "support/text.hpp"

namespace pellor {

namespace {

constexpr const char* kProgram = "pellor-calendar";
constexpr const char* kAbout = "Native Pellor calendar popup for Wayland";

struct SubcommandInfo {
    const char* name;
    CliCommandKind kind;
    const char* positional;  // value name of the required argument, or null
};

constexpr std::array<SubcommandInfo, 11> kSubcommands{{
    {"toggle", CliCommandKind::Toggle, nullptr},
    {"show", CliCommandKind::Show, nullptr},
    {"hide", CliCommandKind::Hide, nullptr},
    {"config", CliCommandKind::Config, nullptr},
    {"config-path", CliCommandKind::ConfigPath, nullptr},
    {"reload", CliCommandKind::Reload, nullptr},
    {"import", CliCommandKind::Import, "FILE"},
    {"export", CliCommandKind::Export, "OUTPUT"},
    {"sync", CliCommandKind::Sync, nullptr},
    {"status", CliCommandKind::Status, nullptr},
    {"service", CliCommandKind::Service, nullptr},
}};

const SubcommandInfo* find_subcommand(std::string_view name) {
    for (const auto& s : kSubcommands)
        if (name == s.name) return &s;
    return nullptr;
}

const char* kOptionsHelp =
    "Options:\n"
    "      --x <PX>   Horizontal click position supplied by the Waybar launcher\n"
    "      --y <PX>   Vertical click position supplied by the Waybar launcher\n"
    "  -h, --help     Print help\n";

std::string main_usage() { return std::string("Usage: ") + kProgram + " [OPTIONS] [COMMAND]\n"; }

std::string sub_usage(const SubcommandInfo& s) {
    std::string u = std::string("Usage: ") + kProgram + " " + s.name + " [OPTIONS]";
    if (s.positional) u += std::string(" <") + s.positional + ">";
    return u + "\n";
}

std::string main_help() {
    std::string h = std::string(kAbout) + "\n\n" + main_usage() + "\nCommands:\n";
    for (const auto& s : kSubcommands) h += std::string("  ") + s.name + "\n";
    h += "  help         Print this message or the help of the given subcommand(s)\n\n";
    h += kOptionsHelp;
    h += "  -V, --version  Print version\n";
    return h;
}

std::string sub_help(const SubcommandInfo& s) {
    std::string h = sub_usage(s) + "\n";
    if (s.positional) h += std::string("Arguments:\n  <") + s.positional + ">\n\n";
    h += kOptionsHelp;
    return h;
}

CliExit usage_error(const std::string& message, const std::string& usage) {
    return CliExit{2, "", "error: " + message + "\n\n" + usage + "\nFor more information, try '--help'.\n"};
}

}  // namespace

std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args) {
    Cli cli;
    const SubcommandInfo* sub = nullptr;
    bool have_positional = false;
    bool only_positionals = false;
    const SubcommandInfo* help_for = nullptr;
    bool help_subcommand = false;
    auto usage = [&] { return sub ? sub_usage(*sub) : main_usage(); };

    for (size_t i = 1; i < args.size(); i++) {
        const std::string& a = args[i];
        if (help_subcommand) {
            // `help [SUBCOMMAND]`: everything after names the subcommand.
            if (help_for || !(help_for = find_subcommand(a)))
                return usage_error("unrecognized subcommand '" + a + "'", main_usage());
            continue;
        }
        if (!only_positionals && a == "--") {
            only_positionals = true;
            continue;
        }
        if (!only_positionals && a.size() > 1 && a[0] == '-') {
            if (a == "-h" || a == "--help") return CliExit{0, sub ? sub_help(*sub) : main_help(), ""};
            if (!sub && (a == "-V" || a == "--version")) return CliExit{0, std::string(kProgram) + " " PELLOR_VERSION "\n", ""};
            if (a == "--x" || a == "--y" || a.starts_with("--x=") || a.starts_with("--y=")) {
                bool is_x = a[2] == 'x';
                std::string display = is_x ? "--x <PX>" : "--y <PX>";
                std::string value;
                if (a.size() > 3) {
                    value = a.substr(4);
                } else {
                    // Values that begin with a hyphen are taken too: positions can be negative.
                    if (i + 1 >= args.size())
                        return usage_error("a value is required for '" + display + "' but none was supplied", usage());
                    value = args[++i];
                }
                std::optional<int>& slot = is_x ? cli.x : cli.y;
                if (slot)
                    return usage_error("the argument '" + display + "' cannot be used multiple times", usage());
                int v;
                if (!parse_i32(value, v)) {
                    std::string why = value.empty() ? "cannot parse integer from empty string"
                                                    : "invalid digit found in string or number too large";
                    return usage_error("invalid value '" + value + "' for '" + display + "': " + why, usage());
                }
                slot = v;
                continue;
            }
            return usage_error("unexpected argument '" + a + "' found", usage());
        }
        if (!sub) {
            if (only_positionals) return usage_error("unexpected argument '" + a + "' found", usage());
            if (a == "help") {
                help_subcommand = true;
                continue;
            }
            sub = find_subcommand(a);
            if (!sub) return usage_error("unrecognized subcommand '" + a + "'", main_usage());
            cli.command = CliCommand{sub->kind, {}};
            continue;
        }
        if (sub->positional && !have_positional) {
            cli.command->path = a;
            have_positional = true;
            continue;
        }
        return usage_error("unexpected argument '" + a + "' found", usage());
    }

    if (help_subcommand) return CliExit{0, help_for ? sub_help(*help_for) : main_help(), ""};
    if (sub && sub->positional && !have_positional)
        return usage_error(std::string("the following required arguments were not provided:\n  <") + sub->positional +
                               ">",
                           usage());
    if (cli.x && !cli.y)
        return usage_error("the following required arguments were not provided:\n  --y <PX>", usage());
    if (cli.y && !cli.x)
        return usage_error("the following required arguments were not provided:\n  --x <PX>", usage());
    return cli;
}

}  // namespace pellor
