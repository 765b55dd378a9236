#pragma once
// The program's single error type. Every fallible operation returns
// Result<T>; exceptions from libraries are caught at their wrappers.

#include <expected>
#include <string>
#include <variant>

namespace pellor {

enum class ErrorKind {
    Configuration,
    Database,
    Ics,
    CalDav,
    Network,
    Notification,
    Io,
    Serialization,
};

// An operating-system error: the errno value and, for errors that did not
// come straight from errno, an optional message of our own.
struct IoError {
    int code = 0;
    std::string message;  // empty: strerror(code)
};

// SQLite's extended result code and its message.
struct DatabaseError {
    int code = 0;
    std::string message;
};

class AppError {
public:
    static AppError configuration(std::string msg) { return {ErrorKind::Configuration, std::move(msg)}; }
    static AppError ics(std::string msg) { return {ErrorKind::Ics, std::move(msg)}; }
    static AppError caldav(std::string msg) { return {ErrorKind::CalDav, std::move(msg)}; }
    static AppError network(std::string msg) { return {ErrorKind::Network, std::move(msg)}; }
    static AppError notification(std::string msg) { return {ErrorKind::Notification, std::move(msg)}; }
    static AppError serialization(std::string msg) { return {ErrorKind::Serialization, std::move(msg)}; }
    static AppError io(int errno_value, std::string msg = {});
    // The current errno as an Io error.
    static AppError last_os_error();
    static AppError database(int code, std::string msg);

    ErrorKind kind() const { return kind_; }
    // The payload's display text: the message, the OS text with its number,
    // or SQLite's message.
    std::string payload_text() const;
    // "configuration error: ..." and the like.
    std::string display() const;
    // Kind name with the payload's debug form: Configuration("HOME is not set").
    std::string debug() const;

    int os_code() const;       // errno for Io, else 0
    int database_code() const; // extended result code for Database, else 0

private:
    using Payload = std::variant<std::string, IoError, DatabaseError>;
    AppError(ErrorKind k, Payload p) : kind_(k), payload_(std::move(p)) {}
    ErrorKind kind_;
    Payload payload_;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

// Double-quoted with backslash escapes, as the debug rendering shows texts.
std::string debug_quote(const std::string& text);

const char* kind_name(ErrorKind kind);

// Ends the process for a broken invariant (a programming error, never bad
// input), naming what should have held.
[[noreturn]] void broken_invariant(const char* what);

}  // namespace pellor
