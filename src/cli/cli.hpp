#pragma once
// The command line: [--x PX --y PX] [SUBCOMMAND [ARG]].
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "calendar/time.hpp"

namespace pellor {

enum class CliCommandKind {
    Toggle,
    Show,
    Hide,
    Config,
    ConfigPath,
    Reload,
    Import,
    Export,
    Sync,
    Status,
    Service,
    Agenda,
    AccountList,
    AccountAdd,
    AccountRemove,
    Subscribe,
    Unsubscribe,
    ServiceSync  // internal: the reminder service's sync, run as its child
};

enum class AgendaFormat { Text, Json, Waybar };

// agenda [--from YYYY-MM-DD] [--days N] [--json | --waybar]
struct AgendaOptions {
    std::optional<Date> from;  // none: today
    int days = 1;
    AgendaFormat format = AgendaFormat::Text;
    bool operator==(const AgendaOptions&) const = default;
};

inline constexpr int kMaxAgendaDays = 366;

// account add URL [--user NAME] [--password-command CMD [ARG...]]
struct AccountAddOptions {
    std::string url;
    std::optional<std::string> user;
    std::vector<std::string> password_command;  // empty: ask for the password once
    bool operator==(const AccountAddOptions&) const = default;
};

struct CliCommand {
    // A constructor rather than an aggregate: most commands name only a kind
    // and maybe a path.
    CliCommand(CliCommandKind kind_ = CliCommandKind::Toggle, std::filesystem::path path_ = {},
               AgendaOptions agenda_ = {})
        : kind(kind_), path(std::move(path_)), agenda(agenda_) {}
    CliCommandKind kind = CliCommandKind::Toggle;
    std::filesystem::path path;  // FILE of import, OUTPUT of export
    AgendaOptions agenda;
    int64_t id = 0;                   // the account of `account remove`, the calendar of `unsubscribe`
    std::string url;                  // the feed of `subscribe`
    std::optional<std::string> name;  // its --name
    AccountAddOptions account;
    bool operator==(const CliCommand&) const = default;
};

struct Cli {
    std::optional<int> x;
    std::optional<int> y;
    std::optional<CliCommand> command;
    bool operator==(const Cli&) const = default;
};

// Help, version and usage errors end the process before any start-up work.
struct CliExit {
    int status = 0;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

std::variant<Cli, CliExit> parse_cli(const std::vector<std::string>& args);

}  // namespace pellor
