/*
 * Runs one scheduled sync and writes its results as tab-separated lines, and reads such lines back
 * into messages. On the child's side run_service_sync_child claims standard output, loads the sync
 * module, syncs, and sends each message through encode_sync_child_line. On the reading side
 * decode_sync_child_output cuts the text into lines and gives each to decode_sync_child_line. Both
 * directions share the first words below and the escape rules, so a change to one must be matched
 * in the other.
 */
#include "cli/service_sync_child.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "support/unique_fd.hpp"

namespace pellor {
namespace {

// The first field of a line tells its kind. These words are written without escaping, so they must
// hold no tab, newline or backslash.
constexpr std::string_view kCalendarWord = "calendar";
constexpr std::string_view kCannotSyncWord = "cannot-sync";
constexpr std::string_view kSyncFailedWord = "sync-failed";

// The result holds no raw tab or line end, so it fits in one field of one line. The backslash has
// to be escaped as well, or a name holding a backslash followed by the letter t would come back as
// a tab.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// The strict reverse of escape: a sequence that escape never writes gives none instead of a guess.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps on to the letter after the backslash; a backslash at the very end has none, and
        // reading on would leave the text.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

// Gives one field more than there are tabs, empty ones included, so even an empty line has a
// fields[0]. The fields are views into the line, which must outlive them.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

// The whole text must be one decimal number: "12x" fails because parsing ends early, and a value
// beyond 64 bits fails through ec.
std::optional<int64_t> number(std::string_view text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// calendar ID PULLED PUSHED REMOVED CONFLICTS NAME [ERROR]: the error field
// is there exactly when the calendar failed.
std::optional<SyncChildMessage> decode_report(const std::vector<std::string_view>& fields) {
    if (fields.size() != 7 && fields.size() != 8) return std::nullopt;
    CalendarSyncReport report;
    // Same order as the numbers in encode_sync_child_line; they fill fields 1 to 5, after the
    // leading word.
    int64_t* numbers[] = {&report.calendar_id, &report.pulled, &report.pushed, &report.removed, &report.conflicts};
    for (size_t i = 0; i < std::size(numbers); i++) {
        auto value = number(fields[i + 1]);
        if (!value) return std::nullopt;
        *numbers[i] = *value;
    }
    auto name = unescape(fields[6]);
    if (!name) return std::nullopt;
    report.name = std::move(*name);
    // An empty eighth field still means failure: the error is then an empty string, not none.
    if (fields.size() == 8) {
        report.error = unescape(fields[7]);
        if (!report.error) return std::nullopt;
    }
    return report;
}

// Lines go to a descriptor of their own: whatever else the engine or a
// library might print on standard output then lands in the log instead.
int take_stdout() {
    // The 3 keeps the copy clear of the standard descriptors, and close-on-exec keeps it out of
    // programs started later, which could hold the output open.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return fd;
}

bool write_line(int fd, const SyncChildMessage& message) {
    const std::string line = encode_sync_child_line(message) + "\n";
    return write_all(fd, line.data(), line.size());
}

}  // namespace

// The number of fields carries meaning, so the error is added only when set. Calendar 4 named Work
// with 2 pulled and 1 pushed gives the fields calendar, 4, 2, 1, 0, 0, Work: seven, or eight with
// an error.
std::string encode_sync_child_line(const SyncChildMessage& message) {
    if (const auto* failure = std::get_if<SyncChildFailure>(&message)) {
        const std::string_view word =
            failure->kind == SyncChildFailure::Kind::CannotSync ? kCannotSyncWord : kSyncFailedWord;
        return std::string(word) + "\t" + escape(failure->text);
    }
    const auto& r = std::get<CalendarSyncReport>(message);
    std::string line = std::string(kCalendarWord);
    for (int64_t n : {r.calendar_id, r.pulled, r.pushed, r.removed, r.conflicts}) line += "\t" + std::to_string(n);
    line += "\t" + escape(r.name);
    if (r.error) line += "\t" + escape(*r.error);
    return line;
}

std::optional<SyncChildMessage> decode_sync_child_line(std::string_view line) {
    const auto fields = split_tabs(line);
    if (fields[0] == kCalendarWord) return decode_report(fields);
    // The text is escaped, so a tab inside it cannot add a third field.
    if (fields.size() != 2 || (fields[0] != kCannotSyncWord && fields[0] != kSyncFailedWord)) return std::nullopt;
    auto text = unescape(fields[1]);
    if (!text) return std::nullopt;
    const auto kind =
        fields[0] == kCannotSyncWord ? SyncChildFailure::Kind::CannotSync : SyncChildFailure::Kind::SyncFailed;
    return SyncChildFailure{kind, std::move(*text)};
}

// A line that does not decode never stops the rest. If several failure lines came, the last one
// would be kept.
SyncChildOutput decode_sync_child_output(std::string_view text) {
    SyncChildOutput output;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        // A last line without a newline takes all that is left; npos + 1 would wrap to 0 and the
        // loop would never end.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        auto message = decode_sync_child_line(line);
        if (!message)
            output.bad_lines.emplace_back(line);
        else if (auto* report = std::get_if<CalendarSyncReport>(&*message))
            output.reports.push_back(std::move(*report));
        else
            output.failure = std::get<SyncChildFailure>(std::move(*message));
    }
    return output;
}

int run_service_sync_child(const AppPaths& paths) {
    // Taken before the module loads, so that whatever loading prints already goes to the log.
    const int out = take_stdout();
    if (out < 0) return 1;
    auto api = load_sync_module();
    if (!api) {
        write_line(out, SyncChildFailure{SyncChildFailure::Kind::CannotSync, api.error().debug()});
        return 1;
    }
    auto reports = (*api)->sync_all(paths, SyncTrigger::Scheduled);
    if (!reports) {
        write_line(out, SyncChildFailure{SyncChildFailure::Kind::SyncFailed, reports.error().debug()});
        return 1;
    }
    // A calendar that failed is an ordinary report here; only a failed write changes the exit
    // status.
    for (const auto& report : *reports)
        if (!write_line(out, report)) return 1;
    return 0;
}

}  // namespace pellor
