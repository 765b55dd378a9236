/*
 * Turns the argument words into a Cli value, or into a CliExit with an exit code and the text to
 * show. parse_cli walks the words once from left to right and returns at the first error or help
 * flag. It hands agenda's own options to agenda_option as they come, but collects the words after
 * `account` and gives them to account_command when the walk is done. Nothing is printed or run
 * here. The kSubcommands table drives lookup, usage and help, so a new subcommand starts as a row
 * there.
 */
#include "cli/cli.hpp"

#include <array>
#include <optional>
#include <utility>
#include <string_view>

#include "support/text.hpp"

namespace pellor {

namespace {

constexpr const char* kProgram = "pellor-calendar";
constexpr const char* kAbout = "Native Pellor calendar popup for Wayland";

// One row of the command table. A null pointer leaves that part out of usage and help; a row with
// a positional makes parse_cli demand exactly one such word.
struct SubcommandInfo {
    const char* name;
    CliCommandKind kind;
    const char* positional;               // value name of the required argument, or null
    const char* options_usage = nullptr;  // its own options, in the usage line
    // Appended to the shared Options list, so these lines carry no heading. args_help stands
    // before that list and brings its own headings and closing blank line.
    const char* options_help = nullptr;
    // Arguments beyond one required positional, in the usage line and help.
    const char* args_usage = nullptr;
    const char* args_help = nullptr;
};

constexpr const char* kAgendaUsage = "[--from <YYYY-MM-DD>] [--days <N>] [--json | --waybar]";
// The limit 366 is written out here and in agenda_option's message, while the check uses
// kMaxAgendaDays; change them together.
constexpr const char* kAgendaHelp =
    "      --from <YYYY-MM-DD>  First day shown [default: today]\n"
    "      --days <N>           Number of days shown, 1 to 366 [default: 1]\n"
    "      --json               Print the occurrences as a JSON array\n"
    "      --waybar             Print one line for a Waybar custom module\n";

constexpr const char* kAccountUsage = "<list | add URL [--user NAME] [--password-command CMD [ARG...]] | remove ID>";
constexpr const char* kAccountHelp =
    "Arguments:\n"
    "  list       Print the accounts and subscriptions\n"
    "  add URL    Find the CalDAV calendars at URL, add them and sync them once\n"
    "  remove ID  Remove the account with its calendars and events here\n\n"
    "Options of add:\n"
    "      --user <NAME>                 User name [default: the user in URL]\n"
    "      --password-command <CMD>...   Run CMD (with every later argument) at each sync\n"
    "                                    and use its first output line as the password;\n"
    "                                    without it the password is read once and kept\n"
    "                                    in the Secret Service\n\n";

constexpr const char* kSubscribeUsage = "[--name <NAME>]";
constexpr const char* kSubscribeHelp =
    "      --name <NAME>  Name of the calendar [default: the feed's own, else its host]\n";

// Row order is the order in the main help. The size must equal the number of rows: a spare element
// would have a null name, which find_subcommand and main_help read as a string. The kind
// AccountList stands for every `account` command until account_command settles the real one.
constexpr std::array<SubcommandInfo, 15> kSubcommands{{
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
    {"agenda", CliCommandKind::Agenda, nullptr, kAgendaUsage, kAgendaHelp},
    {"account", CliCommandKind::AccountList, nullptr, nullptr, nullptr, kAccountUsage, kAccountHelp},
    {"subscribe", CliCommandKind::Subscribe, "URL", kSubscribeUsage, kSubscribeHelp},
    {"unsubscribe", CliCommandKind::Unsubscribe, "ID"},
}};

// The reminder service runs `service-sync` as a child of its own to sync
// remote calendars (cli/service_sync_child.hpp). It is no command for
// people: help, the man page and the completions leave it out.
constexpr SubcommandInfo kServiceSyncSubcommand{"service-sync", CliCommandKind::ServiceSync, nullptr};

// Names must match in full. The result points into static tables, so it stays valid for the whole
// run; null means an unknown name, which callers must test for.
const SubcommandInfo* find_subcommand(std::string_view name) {
    for (const auto& s : kSubcommands)
        if (name == s.name) return &s;
    if (name == kServiceSyncSubcommand.name) return &kServiceSyncSubcommand;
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
    if (s.options_usage) u += std::string(" ") + s.options_usage;
    if (s.positional) u += std::string(" <") + s.positional + ">";
    if (s.args_usage) u += std::string(" ") + s.args_usage;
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
    if (s.args_help) h += s.args_help;
    h += kOptionsHelp;
    if (s.options_help) h += s.options_help;
    return h;
}

// Code 2 with the text in the last field marks a usage error; help and version use code 0 and the
// middle field. The usage text is passed in because an unknown subcommand has only the main one to
// show.
CliExit usage_error(const std::string& message, const std::string& usage) {
    return CliExit{2, "", "error: " + message + "\n\n" + usage + "\nFor more information, try '--help'.\n"};
}

// Four-digit year, two-digit month and day, a date that exists.
std::optional<Date> parse_date(std::string_view text) {
    // The fixed length and hyphen positions keep the spans below in bounds: 2025-3-1 is refused,
    // 2025-03-01 goes on.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int fields[3] = {0, 0, 0};
    const std::pair<size_t, size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
    for (int i = 0; i < 3; i++) {
        for (size_t k = spans[i].first; k < spans[i].first + spans[i].second; k++) {
            if (text[k] < '0' || text[k] > '9') return std::nullopt;
            fields[i] = fields[i] * 10 + (text[k] - '0');
        }
    }
    // chrono stores parts that are out of range and reports them through ok(), so 2025-02-30 or a
    // month 13 is refused only after this step.
    Date d{std::chrono::year{fields[0]}, std::chrono::month{static_cast<unsigned>(fields[1])},
           std::chrono::day{static_cast<unsigned>(fields[2])}};
    if (!d.ok()) return std::nullopt;
    return d;
}

// An account's or a calendar's id: a positive decimal number.
std::optional<int64_t> parse_id(std::string_view text) {
    // At most 18 digits, so v cannot pass 999999999999999999, which fits int64_t, and the loop
    // needs no overflow check. Leading zeros are taken: `007` gives 7.
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v == 0) return std::nullopt;
    return v;
}

bool is_option(std::string_view a, std::string_view name);

// `account add URL [--user NAME] [--password-command CMD [ARG...]]`.
std::variant<CliCommand, CliExit> account_add_command(const std::vector<std::string>& words, const std::string& usage) {
    CliCommand command{CliCommandKind::AccountAdd};
    AccountAddOptions& add = command.account;
    bool have_url = false;
    // Starts at 1, as words[0] is `add` itself.
    for (size_t i = 1; i < words.size(); i++) {
        const std::string& w = words[i];
        if (w == "--password-command") {
            // Takes the remaining words untouched, so the command's own options are not read as
            // ours. The URL has to come earlier: `add --password-command pass URL` makes URL an
            // argument of pass and then fails for want of a URL. When the option is the last word
            // the range is empty, which the next test reports.
            add.password_command.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            if (add.password_command.empty() || add.password_command.front().empty())
                return usage_error("a value is required for '--password-command <CMD>' but none was supplied", usage);
            break;
        }
        if (is_option(w, "--user")) {
            if (add.user) return usage_error("the argument '--user <NAME>' cannot be used multiple times", usage);
            // `--user` has 6 characters, and is_option has checked that a longer word continues
            // with `=`, so the value starts at 7. `--user=` gives an empty name, not an error.
            if (w.size() > 6) {
                add.user = w.substr(7);
            } else if (i + 1 < words.size()) {
                add.user = words[++i];
            } else {
                return usage_error("a value is required for '--user <NAME>' but none was supplied", usage);
            }
            continue;
        }
        if (have_url || (w.size() > 1 && w[0] == '-'))
            return usage_error("unexpected argument '" + w + "' found", usage);
        add.url = w;
        have_url = true;
    }
    if (!have_url) return usage_error("the following required arguments were not provided:\n  <URL>", usage);
    return command;
}

// `account list`, `account add ...` or `account remove ID`, from the words
// after `account`.
std::variant<CliCommand, CliExit> account_command(const std::vector<std::string>& words, const std::string& usage) {
    // parse_cli collects these words without counting them, so missing and surplus ones are
    // reported here.
    if (words.empty())
        return usage_error("the following required arguments were not provided:\n  <list | add URL | remove ID>",
                           usage);
    if (words[0] == "add") return account_add_command(words, usage);
    if (words[0] == "list") {
        if (words.size() > 1) return usage_error("unexpected argument '" + words[1] + "' found", usage);
        return CliCommand{CliCommandKind::AccountList};
    }
    if (words[0] != "remove") return usage_error("unrecognized subcommand '" + words[0] + "'", usage);
    if (words.size() < 2) return usage_error("the following required arguments were not provided:\n  <ID>", usage);
    if (words.size() > 2) return usage_error("unexpected argument '" + words[2] + "' found", usage);
    auto id = parse_id(words[1]);
    if (!id) return usage_error("invalid value '" + words[1] + "' for '<ID>': not an account id", usage);
    CliCommand command{CliCommandKind::AccountRemove};
    command.id = *id;
    return command;
}

// The value of `--name VALUE` or `--name=VALUE`, moving `i` past it.
std::optional<std::string> option_value(const std::vector<std::string>& args, size_t& i, std::string_view name) {
    // Callers match args[i] with is_option first. `--days=7` gives 7 and leaves i alone; `--days
    // 7` gives 7 and steps i onto the value, so the caller's loop increment passes both. The next
    // word is taken even if it looks like an option, and `--days=` gives an empty string; none is
    // returned only when the words have run out.
    const std::string& a = args[i];
    if (a.size() > name.size() && a[name.size()] == '=') return a.substr(name.size() + 1);
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
}

// The test for `=` keeps longer names apart: `--username` is not `--user`, but `--user=x` is.
bool is_option(std::string_view a, std::string_view name) {
    return a == name || (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=');
}

// agenda's own options; none when `a` is not one of them.
std::optional<CliExit> agenda_option(const std::vector<std::string>& args, size_t& i, AgendaOptions& options,
                                     std::vector<std::string>& seen, bool& handled, const std::string& usage) {
    const std::string& a = args[i];
    // Set first, so that errors leave it true as well. No error with `handled` true means the
    // option and its value are used up; with false, parse_cli tries its other options.
    handled = true;
    // `seen` belongs to the caller because each call reads one option. It holds the display text,
    // so `--days 2 --days=3` counts as the same option twice.
    auto once = [&](const std::string& display) -> std::optional<CliExit> {
        for (const auto& s : seen)
            if (s == display) return usage_error("the argument '" + display + "' cannot be used multiple times", usage);
        seen.push_back(display);
        return std::nullopt;
    };
    if (is_option(a, "--from") || is_option(a, "--days")) {
        bool from = is_option(a, "--from");
        std::string display = from ? "--from <YYYY-MM-DD>" : "--days <N>";
        if (auto e = once(display)) return e;
        auto value = option_value(args, i, from ? "--from" : "--days");
        if (!value) return usage_error("a value is required for '" + display + "' but none was supplied", usage);
        if (from) {
            options.from = parse_date(*value);
            if (!options.from)
                return usage_error("invalid value '" + *value + "' for '" + display + "': not a date (YYYY-MM-DD)",
                                   usage);
        } else if (!parse_i32(*value, options.days) || options.days < 1 || options.days > kMaxAgendaDays) {
            return usage_error("invalid value '" + *value + "' for '" + display + "': 1 to 366 days", usage);
        }
        return std::nullopt;
    }
    if (a == "--json" || a == "--waybar") {
        if (auto e = once(a)) return e;
        AgendaFormat format = a == "--json" ? AgendaFormat::Json : AgendaFormat::Waybar;
        // once() lets `--json --waybar` through, as the names differ, so the clash shows in the
        // format already set.
        if (options.format != AgendaFormat::Text && options.format != format)
            return usage_error("the argument '--json' cannot be used with '--waybar'", usage);
        options.format = format;
        return std::nullopt;
    }
    handled = false;
    return std::nullopt;
}

}  // namespace

// args[0] is the program name and is skipped; with no further words the result is a Cli without a
// command. In a returned Cli, x and y are either both set or both empty.
std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args) {
    Cli cli;
    const SubcommandInfo* sub = nullptr;
    bool have_positional = false;
    bool only_positionals = false;
    const SubcommandInfo* help_for = nullptr;
    bool help_subcommand = false;
    std::vector<std::string> agenda_seen;
    std::vector<std::string> account_words;
    bool account_rest = false;  // after --password-command every word is the command's
    auto usage = [&] { return sub ? sub_usage(*sub) : main_usage(); };

    for (size_t i = 1; i < args.size(); i++) {
        const std::string& a = args[i];
        // `help` takes one known name. A second word is reported as unrecognized even if it is a
        // subcommand, and so is a flag such as `-h`.
        if (help_subcommand) {
            // `help [SUBCOMMAND]`: everything after names the subcommand.
            if (help_for || !(help_for = find_subcommand(a)))
                return usage_error("unrecognized subcommand '" + a + "'", main_usage());
            continue;
        }
        // Must come before the handling of `--` and of options. In `account add URL
        // --password-command pass --help` the last word is meant for pass; further down it would
        // print our help and stop. The rule applies once `add` has been read, so `account --user x
        // add` is refused as an unexpected argument.
        if (sub && sub->kind == CliCommandKind::AccountList && !account_words.empty() && account_words[0] == "add" &&
            (account_rest || a == "--password-command" || is_option(a, "--user"))) {
            account_rest = account_rest || a == "--password-command";
            account_words.push_back(a);
            // The value is collected with its option, so that a name such as `-h` or `--` is not
            // read as an option. A missing value is left for account_add_command to report.
            if (a == "--user" && i + 1 < args.size()) account_words.push_back(args[++i]);
            continue;
        }
        if (!only_positionals && a == "--") {
            only_positionals = true;
            continue;
        }
        // A lone `-` is no option and goes on as a positional, as does any word after `--`.
        if (!only_positionals && a.size() > 1 && a[0] == '-') {
            // Help wins over whatever follows on the line, but an error in an earlier word has
            // already returned.
            if (a == "-h" || a == "--help") return CliExit{0, sub ? sub_help(*sub) : main_help(), ""};
            // Known only before a subcommand; after one, `-V` ends in the unexpected argument
            // error.
            if (!sub && (a == "-V" || a == "--version"))
                return CliExit{0, std::string(kProgram) + " " PELLOR_VERSION "\n", ""};
            if (a == "--x" || a == "--y" || a.starts_with("--x=") || a.starts_with("--y=")) {
                bool is_x = a[2] == 'x';
                std::string display = is_x ? "--x <PX>" : "--y <PX>";
                std::string value;
                // `--x` has 3 characters, so a longer word is the `--x=` form and its value starts
                // at 4.
                if (a.size() > 3) {
                    value = a.substr(4);
                } else {
                    // Values that begin with a hyphen are taken too: positions can be negative.
                    if (i + 1 >= args.size())
                        return usage_error("a value is required for '" + display + "' but none was supplied", usage());
                    value = args[++i];
                }
                std::optional<int>& slot = is_x ? cli.x : cli.y;
                if (slot) return usage_error("the argument '" + display + "' cannot be used multiple times", usage());
                int v;
                if (!parse_i32(value, v)) {
                    std::string why = value.empty() ? "cannot parse integer from empty string"
                                                    : "invalid digit found in string or number too large";
                    return usage_error("invalid value '" + value + "' for '" + display + "': " + why, usage());
                }
                slot = v;
                continue;
            }
            if (sub && sub->kind == CliCommandKind::Agenda) {
                bool handled = false;
                if (auto e = agenda_option(args, i, cli.command->agenda, agenda_seen, handled, usage())) return *e;
                if (handled) continue;
            }
            if (sub && sub->kind == CliCommandKind::Subscribe && is_option(a, "--name")) {
                const std::string display = "--name <NAME>";
                if (cli.command->name)
                    return usage_error("the argument '" + display + "' cannot be used multiple times", usage());
                // An empty `--name=` still fills the optional, so it counts as given and a second
                // --name is caught.
                cli.command->name = option_value(args, i, "--name");
                if (!cli.command->name)
                    return usage_error("a value is required for '" + display + "' but none was supplied", usage());
                continue;
            }
            return usage_error("unexpected argument '" + a + "' found", usage());
        }
        if (!sub) {
            // After `--` the first word is not looked up as a command: `-- show` is an error.
            if (only_positionals) return usage_error("unexpected argument '" + a + "' found", usage());
            if (a == "help") {
                help_subcommand = true;
                continue;
            }
            sub = find_subcommand(a);
            if (!sub) return usage_error("unrecognized subcommand '" + a + "'", main_usage());
            // Set together with sub, which is why the code may dereference cli.command wherever
            // sub is not null.
            cli.command = CliCommand{sub->kind, {}};
            continue;
        }
        if (sub->kind == CliCommandKind::AccountList) {
            account_words.push_back(a);
            continue;
        }
        if (sub->positional && !have_positional) {
            // Whatever the row calls its argument, the word is held in `path` first; Unsubscribe
            // and Subscribe move it to `id` and `url` after the loop.
            cli.command->path = a;
            have_positional = true;
            continue;
        }
        return usage_error("unexpected argument '" + a + "' found", usage());
    }

    if (help_subcommand) return CliExit{0, help_for ? sub_help(*help_for) : main_help(), ""};
    if (sub && sub->positional && !have_positional)
        return usage_error(
            std::string("the following required arguments were not provided:\n  <") + sub->positional + ">", usage());
    if (sub && sub->kind == CliCommandKind::AccountList) {
        auto account = account_command(account_words, usage());
        if (auto* exit = std::get_if<CliExit>(&account)) return *exit;
        // Replaces the provisional AccountList command as a whole; x and y survive because they
        // are kept in cli, not in the command.
        cli.command = std::get<CliCommand>(account);
    }
    if (sub && sub->kind == CliCommandKind::Unsubscribe) {
        auto id = parse_id(cli.command->path.string());
        if (!id)
            return usage_error("invalid value '" + cli.command->path.string() + "' for '<ID>': not a calendar id",
                               usage());
        cli.command->path.clear();
        cli.command->id = *id;
    }
    if (sub && sub->kind == CliCommandKind::Subscribe) {
        cli.command->url = cli.command->path.string();
        cli.command->path.clear();
    }
    // Checked after the loop, since the two may come in either order and on either side of the
    // subcommand.
    if (cli.x && !cli.y) return usage_error("the following required arguments were not provided:\n  --y <PX>", usage());
    if (cli.y && !cli.x) return usage_error("the following required arguments were not provided:\n  --x <PX>", usage());
    return cli;
}

}  // namespace pellor
