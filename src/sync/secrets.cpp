/*
 * Fetches, keeps and removes account passwords, either by running a command or through libsecret.
 * `account_password` chooses between the two by a SecretLookup, which `parse_secret_lookup` reads
 * from the stored text and `format_secret_lookup` writes. Storing, looking up and clearing meet
 * the same entry only if they pass the same server and user strings. A typed or piped password
 * comes in through `read_password_from`, which turns echo off at a terminal.
 */
#include "sync/secrets.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "sync/url.hpp"

namespace pellor {

namespace {

// The schema name and the attributes identify an entry, so changing them would leave passwords
// saved earlier unfound. The null name ends the attribute list.
const SecretSchema* account_schema() {
    static const SecretSchema schema = {
        "org.pellor.Calendar.CalDAV",
        SECRET_SCHEMA_NONE,
        {
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

// Takes the GError; its message says what the Secret Service lacked (no bus,
// no service, a locked collection), never a secret.
AppError secret_service_error(GError* error, const std::string& what) {
    // Copied before g_error_free releases the text. The error may be null, as `store_password`
    // also comes here when storing fails without one.
    std::string message = error && error->message ? error->message : "unknown failure";
    if (error) g_error_free(error);
    return AppError::caldav("the Secret Service could not " + what + ": " + message);
}

// Serves labels and messages only, so an address that cannot be parsed is shown as it stands
// instead of causing another error.
std::string account_text(const SecretKey& key) {
    auto url = parse_server_url(key.server);
    return key.user + " at " + (url ? url->host : key.server);
}

// Names the program alone, since further arguments may themselves hold something secret.
std::string program_name(const std::vector<std::string>& argv) { return argv.empty() ? std::string() : argv[0]; }

// The text up to the first line end, without a carriage return before it.
std::string first_line(std::string_view text) {
    // Without a line end, find gives npos and the whole text is taken. `pw\r\nmore` gives `pw`.
    std::string line(text.substr(0, text.find('\n')));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Restores the terminal's settings however the read ends.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        // Fails on a descriptor that is no terminal; active_ then stays false and the destructor
        // changes nothing.
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Still echoes the line end, so that output after the hidden password starts on a new
        // line.
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// One line from the descriptor, a byte at a time so nothing after it is
// taken from a shared standard input.
Result<std::string> read_line(int fd) {
    std::string line;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        // A read interrupted by a signal has taken nothing and is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(AppError::last_os_error());
        // End of input closes the line as a newline does, so a last line without one is accepted.
        // Empty input gives an empty string, which the caller must judge.
        if (n == 0 || c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::string format_secret_lookup(const SecretLookup& lookup) {
    if (lookup.kind == SecretLookup::Kind::SecretService) return std::string(kSecretServiceLookup);
    // JSON keeps the borders between arguments: `pass` and `my mail` become `command:["pass","my
    // mail"]`, with no splitting at spaces when read back.
    return std::string(kCommandLookupPrefix) + nlohmann::json(lookup.command).dump();
}

Result<SecretLookup> parse_secret_lookup(std::string_view text) {
    if (text == kSecretServiceLookup) return SecretLookup{};
    auto invalid = [] { return fail(AppError::caldav("the account's password source is not readable")); };
    if (!text.starts_with(kCommandLookupPrefix)) return invalid();
    // With exceptions off, malformed text yields a discarded value, which is no array and so meets
    // the same error as the wrong type.
    auto json = nlohmann::json::parse(text.substr(kCommandLookupPrefix.size()), nullptr, /*allow_exceptions=*/false);
    if (!json.is_array() || json.empty()) return invalid();
    SecretLookup lookup{SecretLookup::Kind::Command, {}};
    for (const auto& arg : json) {
        if (!arg.is_string()) return invalid();
        lookup.command.push_back(arg.get<std::string>());
    }
    // The program must have a name, though later arguments may be empty. Index 0 exists because an
    // empty array was refused above.
    if (lookup.command[0].empty()) return invalid();
    return lookup;
}

Result<std::string> password_from_command(const std::vector<std::string>& argv) {
    const std::string name = "password command `" + program_name(argv) + "`";
    auto out = run_and_wait(argv);
    if (!out) return fail(AppError::caldav(name + " could not be started: " + out.error().payload_text()));
    if (out->exit_status != 0) {
        std::string how =
            out->exit_status < 0 ? "was killed" : "failed with status " + std::to_string(out->exit_status);
        return fail(AppError::caldav(name + " " + how));
    }
    // Reached only after exit status 0, so a line printed by a failing command is never taken as
    // the password. An empty first line is an error even if text follows it.
    std::string password = first_line(out->stdout_text);
    if (password.empty()) return fail(AppError::caldav(name + " printed no password"));
    return password;
}

Status store_password(const SecretKey& key, const std::string& password) {
    GError* error = nullptr;
    const std::string label = "pellor-calendar: " + account_text(key);
    // The attribute pairs end with a null and must use the schema's names. libsecret updates an
    // entry that already has the same attributes, so storing again replaces the password.
    gboolean stored =
        secret_password_store_sync(account_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                   nullptr, &error, "server", key.server.c_str(), "user", key.user.c_str(), nullptr);
    if (error || !stored) return fail(secret_service_error(error, "keep the password of " + account_text(key)));
    return {};
}

Result<std::string> lookup_password(const SecretKey& key) {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(account_schema(), nullptr, &error, "server", key.server.c_str(), "user",
                                               key.user.c_str(), nullptr);
    if (error) return fail(secret_service_error(error, "give the password of " + account_text(key)));
    // No error and no result means the entry is absent. That is a failure here, whereas
    // `clear_password` reports it as false.
    if (!found) return fail(AppError::caldav("the Secret Service holds no password for " + account_text(key)));
    std::string password(found);
    // Memory from libsecret must go back through its own function, which also wipes it; the copy
    // has been made by then.
    secret_password_free(found);
    return password;
}

Result<bool> clear_password(const SecretKey& key) {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(account_schema(), nullptr, &error, "server", key.server.c_str(),
                                                  "user", key.user.c_str(), nullptr);
    if (error) return fail(secret_service_error(error, "forget the password of " + account_text(key)));
    return removed != FALSE;
}

Result<std::string> account_password(const SecretLookup& lookup, const SecretKey& key) {
    if (lookup.kind == SecretLookup::Kind::Command) return password_from_command(lookup.command);
    return lookup_password(key);
}

Result<std::string> read_password(std::string_view prompt) {
    return read_password_from(STDIN_FILENO, STDERR_FILENO, prompt);
}

Result<std::string> read_password_from(int in, int prompt_fd, std::string_view prompt) {
    Result<std::string> line;
    if (::isatty(in)) {
        // Lives to the end of this block, so echo is back on before the line is checked and any
        // error is returned.
        EchoOff quiet(in);
        // The prompt is only for a person at a terminal; a failed write
        // leaves the read itself intact.
        (void)!::write(prompt_fd, prompt.data(), prompt.size());
        line = read_line(in);
    } else {
        line = read_line(in);
    }
    if (!line) return line;
    if (line->empty()) return fail(AppError::caldav("no password was given"));
    return line;
}

}  // namespace pellor
