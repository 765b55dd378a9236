/*
 * Wraps SQLite connections, statements and transactions so that failures come back as values.
 * Connection::cached hands out one shared Statement per SQL text; callers bind, then step or run,
 * and a failed bind surfaces only at that step. Transaction opens either a real transaction or a
 * savepoint, depending on whether one is already open, and undoes it on destruction unless commit
 * was called.
 */
#include "storage/sqlite.hpp"

namespace pellor::sql {

Statement& Statement::bind(int index, int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    // Only the first failure is kept, since later ones often just follow from it.
    if (rc != SQLITE_OK && bind_status_) bind_status_ = fail(conn_->last_error(rc));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may be a temporary that
    // dies before the step.
    int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && bind_status_) bind_status_ = fail(conn_->last_error(rc));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK && bind_status_) bind_status_ = fail(conn_->last_error(rc));
    return *this;
}

Result<bool> Statement::step() {
    // The statement is not run with a parameter missing. The error is cleared as it is reported,
    // so it is returned once.
    if (!bind_status_) {
        auto e = bind_status_.error();
        bind_status_ = {};
        return fail(e);
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    auto err = conn_->last_error(rc);
    // Leaves the failed statement ready for its next use; the error was taken first.
    sqlite3_reset(stmt_);
    return fail(err);
}

Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return fail(r.error());
        if (!*r) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset alone keeps the old parameter values.
    sqlite3_clear_bindings(stmt_);
    bind_status_ = {};
}

std::string Statement::text(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    // Asked after the text, because fetching the text may convert the value and change its length.
    // The count also keeps embedded NUL bytes. A NULL column gives an empty string; opt_text tells
    // the two apart.
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::optional<std::string> Statement::opt_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}

Result<Connection> Connection::open(const std::string& path, int flags, int busy_timeout_ms) {
    Connection c;
    int rc = sqlite3_open_v2(path.c_str(), &c.db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually leaves a handle even when opening fails, and its message is more precise.
        // It is copied here before c closes the handle on return.
        AppError err = c.db_ ? c.last_error(rc) : AppError::database(rc, sqlite3_errstr(rc));
        return fail(err);
    }
    sqlite3_extended_result_codes(c.db_, 1);
    sqlite3_busy_timeout(c.db_, busy_timeout_ms);
    return c;
}

Connection::Connection(Connection&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) {
    o.db_ = nullptr;
    // The cached statements still point at the old Connection object. They are rewritten in place,
    // so a Statement pointer handed out earlier keeps its address.
    for (auto& [sql, entry] : cache_) *entry.second = Statement(entry.first.get(), this);
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        cache_.clear();
        if (db_) sqlite3_close_v2(db_);
        db_ = o.db_;
        o.db_ = nullptr;
        cache_ = std::move(o.cache_);
        for (auto& [sql, entry] : cache_) *entry.second = Statement(entry.first.get(), this);
    }
    return *this;
}

Connection::~Connection() {
    cache_.clear();  // statements are finalised before the connection closes
    if (db_) sqlite3_close_v2(db_);
}

AppError Connection::last_error(int rc) const {
    int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    // Some failures are not recorded on the handle, which then still says OK; the caller's code is
    // used instead.
    if (code == SQLITE_OK) code = rc;
    const char* msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    return AppError::database(code, msg ? msg : sqlite3_errstr(rc));
}

Status Connection::exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(last_error(rc));
    return {};
}

Result<Statement*> Connection::cached(const char* sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            return fail(last_error(rc));
        }
        std::unique_ptr<sqlite3_stmt, StmtDeleter> owned(raw);
        auto stmt = std::make_unique<Statement>(raw, this);
        it = cache_.emplace(sql, std::make_pair(std::move(owned), std::move(stmt))).first;
    }
    Statement* s = it->second.second.get();
    // Clears what the last user left. Two callers using the same SQL text share this object, so a
    // loop over its rows must not ask for the same text again.
    s->reset();
    return s;
}

Result<Transaction> Transaction::begin(Connection& conn) {
    // SQLite refuses BEGIN inside a transaction, hence the savepoint.
    bool nested = conn.in_transaction();
    if (auto r = conn.exec(nested ? "SAVEPOINT pellor_nested" : "BEGIN DEFERRED"); !r) return fail(r.error());
    return Transaction(&conn, nested);
}

Result<Transaction> Transaction::begin_write(Connection& conn) {
    bool nested = conn.in_transaction();
    // A savepoint takes no lock itself; when nested, the lock is whatever the outer transaction
    // holds.
    if (auto r = conn.exec(nested ? "SAVEPOINT pellor_nested" : "BEGIN IMMEDIATE"); !r) return fail(r.error());
    return Transaction(&conn, nested);
}

Status Transaction::commit() {
    Connection* c = conn_;
    // Cleared first so that the destructor does nothing afterwards; a failed commit is rolled back
    // below. Call commit at most once.
    conn_ = nullptr;
    auto r = c->exec(savepoint_ ? "RELEASE pellor_nested" : "COMMIT");
    if (!r) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so it must be released as
        // well.
        if (savepoint_) {
            (void)c->exec("ROLLBACK TO pellor_nested");
            (void)c->exec("RELEASE pellor_nested");
        } else {
            (void)c->exec("ROLLBACK");
        }
    }
    return r;
}

Transaction::~Transaction() {
    if (!conn_) return;
    // A failed statement may already have ended the transaction; the
    // rollback's own failure is of no interest.
    if (savepoint_) {
        (void)conn_->exec("ROLLBACK TO pellor_nested");
        (void)conn_->exec("RELEASE pellor_nested");
    } else if (conn_->in_transaction()) {
        (void)conn_->exec("ROLLBACK");
    }
}

}  // namespace pellor::sql
