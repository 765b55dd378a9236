#pragma once
// The reminder service syncs in a short-lived child process, this same
// executable run as `pellor-calendar service-sync`, so that the sync
// engine's libraries (TLS, Kerberos, ICU, GIO...) are never mapped in the
// long-lived service. The child writes one line per message on standard
// output; names and error texts are escaped, since they may hold tabs and
// newlines.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/paths.hpp"
#include "sync/sync_module.hpp"

namespace pellor {

inline constexpr const char* kServiceSyncCommand = "service-sync";

// Why a child could not sync at all: the module would not load ("cannot
// sync") or the sync itself failed before any calendar ("sync failed").
struct SyncChildFailure {
    enum class Kind { CannotSync, SyncFailed };
    Kind kind = Kind::SyncFailed;
    std::string text;
    bool operator==(const SyncChildFailure&) const = default;
};

using SyncChildMessage = std::variant<CalendarSyncReport, SyncChildFailure>;

// One line, without its newline.
std::string encode_sync_child_line(const SyncChildMessage& message);
// None for a line that is not one encode_sync_child_line writes.
std::optional<SyncChildMessage> decode_sync_child_line(std::string_view line);

// The child's whole output, line by line; lines that do not decode are
// kept to be logged.
struct SyncChildOutput {
    std::vector<CalendarSyncReport> reports;
    std::optional<SyncChildFailure> failure;
    std::vector<std::string> bad_lines;
};
SyncChildOutput decode_sync_child_output(std::string_view text);

// The child's side: a scheduled sync of every remote calendar, its reports
// on standard output. Exit status 0 when it ran, even with calendars that
// failed; 1 when it could not.
int run_service_sync_child(const AppPaths& paths);

}  // namespace pellor
