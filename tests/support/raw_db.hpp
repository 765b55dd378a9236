#pragma once
// Direct SQL access to a database file beside the store, as another program
// would have: for setting up rows the program would not write and reading
// back exactly what it stored.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pellor::test {

struct RawDb {
    using Rows = std::vector<std::vector<std::string>>;
    sqlite3* db = nullptr;
    explicit RawDb(const std::filesystem::path& p) { sqlite3_open(p.c_str(), &db); }
    ~RawDb() { sqlite3_close(db); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    void exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    // Every row as texts, NULL as "NULL".
    Rows rows(const std::string& sql) {
        Rows out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); i++) {
                auto t = sqlite3_column_text(st, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }
    // The first column of the first row, or "" when there is none.
    std::string one(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() ? "" : r[0][0];
    }
};

}  // namespace pellor::test
