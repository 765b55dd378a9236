#pragma once
// A thin RAII layer over the SQLite C API. Every failure becomes a Database
// AppError carrying the extended result code and SQLite's message.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pellor::sql {

class Connection;

class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt* stmt, Connection* conn) : stmt_(stmt), conn_(conn) {}

    Statement& bind(int index, int64_t value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::optional<std::string>& value);
    Statement& bind_null(int index);

    // Steps once: true with a row, false when done; failures are returned.
    Result<bool> step();
    // Steps until done (for statements that return no rows).
    Status run();
    void reset();

    bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col) const;
    std::optional<std::string> opt_text(int col) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    Connection* conn_ = nullptr;
    Status bind_status_;  // first bind failure, reported by step()
};

class Connection {
public:
    static Result<Connection> open(const std::string& path, int flags, int busy_timeout_ms);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    Status exec(const char* sql);
    // Prepared once per connection and reset on every call.
    Result<Statement*> cached(const char* sql);
    AppError last_error(int rc) const;
    sqlite3* handle() const { return db_; }
    int64_t changes() const { return sqlite3_changes64(db_); }
    bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

private:
    Connection() = default;
    sqlite3* db_ = nullptr;
    struct StmtDeleter {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    std::map<std::string, std::pair<std::unique_ptr<sqlite3_stmt, StmtDeleter>, std::unique_ptr<Statement>>> cache_;
};

// BEGIN DEFERRED ... COMMIT, rolled back when not committed. Nested use
// (a transaction already open on the connection) becomes a savepoint.
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn);
    // BEGIN IMMEDIATE: takes the write lock at once, so a transaction that
    // reads before it writes waits for another writer instead of failing
    // when it upgrades its lock.
    static Result<Transaction> begin_write(Connection& conn);
    Transaction(Transaction&& o) noexcept : conn_(o.conn_), savepoint_(o.savepoint_) { o.conn_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Status commit();

private:
    Transaction(Connection* c, bool sp) : conn_(c), savepoint_(sp) {}
    Connection* conn_;
    bool savepoint_;
};

}  // namespace pellor::sql
