/*
 * Turns an AppError into text in two forms. display() puts a readable prefix for the kind before
 * the payload's text, while debug() wraps a quoted payload in the kind's name, with any error code
 * as a field. Both branch on which alternative the payload holds, not on the kind, and both look
 * up the system's wording for an I/O error only when its own message is empty.
 */
#include "support/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pellor {

namespace {
std::string os_text(int code) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* s = strerror_r(code, buf, sizeof buf);
    return s ? std::string(s) : std::string("Unknown error");
}

// Code 2 with an empty message gives "No such file or directory (os error 2)" in an English
// locale; a message of its own replaces only the part before the bracket.
std::string io_display(const IoError& e) {
    std::string base = e.message.empty() ? os_text(e.code) : e.message;
    return base + " (os error " + std::to_string(e.code) + ")";
}
}  // namespace

AppError AppError::io(int errno_value, std::string msg) { return {ErrorKind::Io, IoError{errno_value, std::move(msg)}}; }
// Call this straight after the failing call, since any library call in between may overwrite
// errno. The message stays empty, so the wording is looked up from the code when the error is
// printed.
AppError AppError::last_os_error() { return io(errno); }
AppError AppError::database(int code, std::string msg) {
    return {ErrorKind::Database, DatabaseError{code, std::move(msg)}};
}

const char* kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Configuration: return "Configuration";
        case ErrorKind::Database: return "Database";
        case ErrorKind::Ics: return "Ics";
        case ErrorKind::CalDav: return "CalDav";
        case ErrorKind::Network: return "Network";
        case ErrorKind::Notification: return "Notification";
        case ErrorKind::Io: return "Io";
        case ErrorKind::Serialization: return "Serialization";
    }
    return "Unknown";
}

std::string debug_quote(const std::string& text) {
    std::string out = "\"";
    // The bytes must be read as unsigned: where char is signed, those from 0x80 up would be
    // negative, pass the test for below 0x20 and be escaped, breaking up UTF-8 text that now goes
    // through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string AppError::payload_text() const {
    if (auto s = std::get_if<std::string>(&payload_)) return *s;
    if (auto io = std::get_if<IoError>(&payload_)) return io_display(*io);
    // Only the message is returned, so a database code shows up in debug() but not in display().
    return std::get<DatabaseError>(payload_).message;
}

std::string AppError::display() const {
    const char* prefix = "";
    switch (kind_) {
        case ErrorKind::Configuration: prefix = "configuration error: "; break;
        case ErrorKind::Database: prefix = "database error: "; break;
        case ErrorKind::Ics: prefix = "iCalendar error: "; break;
        case ErrorKind::CalDav: prefix = "CalDAV error: "; break;
        case ErrorKind::Network: prefix = "network error: "; break;
        case ErrorKind::Notification: prefix = "notification error: "; break;
        case ErrorKind::Io: prefix = "I/O error: "; break;
        case ErrorKind::Serialization: prefix = "serialization error: "; break;
    }
    std::string out(prefix);
    out += payload_text();
    return out;
}

std::string AppError::debug() const {
    std::string inner;
    if (auto s = std::get_if<std::string>(&payload_)) {
        inner = debug_quote(*s);
    } else if (auto io = std::get_if<IoError>(&payload_)) {
        inner = "Os { code: " + std::to_string(io->code) + ", message: " +
                debug_quote(io->message.empty() ? os_text(io->code) : io->message) + " }";
    } else {
        const auto& db = std::get<DatabaseError>(payload_);
        inner = "SqliteFailure { code: " + std::to_string(db.code) + ", message: " + debug_quote(db.message) + " }";
    }
    return std::string(kind_name(kind_)) + "(" + inner + ")";
}

// Zero means the payload is not an IoError, or that it was built with code 0.
int AppError::os_code() const {
    if (auto io = std::get_if<IoError>(&payload_)) return io->code;
    return 0;
}

int AppError::database_code() const {
    if (auto db = std::get_if<DatabaseError>(&payload_)) return db->code;
    return 0;
}

void broken_invariant(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace pellor
