#pragma once
// Where an account's password comes from: a command the user named (run
// without a shell at every sync) or the Secret Service. The store keeps only
// the `secret_lookup` text saying which; the password itself never reaches
// the store, a log, an error text or any output.
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace pellor {

inline constexpr std::string_view kSecretServiceLookup = "secret-service";
inline constexpr std::string_view kCommandLookupPrefix = "command:";

struct SecretLookup {
    enum class Kind { SecretService, Command };
    Kind kind = Kind::SecretService;
    std::vector<std::string> command;  // the argument vector, for Command
    bool operator==(const SecretLookup&) const = default;
};

// "secret-service", or "command:" followed by the JSON array of the
// argument vector.
std::string format_secret_lookup(const SecretLookup& lookup);
Result<SecretLookup> parse_secret_lookup(std::string_view text);

// The first line of the command's standard output. A command that cannot
// start, fails or prints nothing is a CalDav error naming the program, never
// what it printed.
Result<std::string> password_from_command(const std::vector<std::string>& argv);

// An account's entry in the Secret Service: the server address as stored
// (without user info) and the user name.
struct SecretKey {
    std::string server;
    std::string user;
};

// Kept in the default collection, labelled "pellor-calendar: USER at HOST".
Status store_password(const SecretKey& key, const std::string& password);
Result<std::string> lookup_password(const SecretKey& key);
// Whether there was one to forget.
Result<bool> clear_password(const SecretKey& key);

// The account's password from wherever its lookup says.
Result<std::string> account_password(const SecretLookup& lookup, const SecretKey& key);

// Reads a password once: from the terminal without echo when standard input
// is one (the prompt on standard error), else one line of standard input.
Result<std::string> read_password(std::string_view prompt);
// The same on given descriptors: `in` is read, the prompt goes to `prompt_fd`
// only when `in` is a terminal.
Result<std::string> read_password_from(int in, int prompt_fd, std::string_view prompt);

}  // namespace pellor
