#pragma once
// The command line: [--x PX --y PX] [SUBCOMMAND [ARG]].
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pellor {

enum class CliCommandKind { Toggle, Show, Hide, Config, ConfigPath, Reload, Import, Export, Sync, Status, Service };

struct CliCommand {
    CliCommandKind kind = CliCommandKind::Toggle;
    std::filesystem::path path;  // FILE of import, OUTPUT of export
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
