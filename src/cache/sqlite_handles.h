#pragma once
// SQLite's statements and transactions as objects that end themselves: a statement is finalized
// and a transaction not committed is rolled back on every way out of the scope that holds it.

#include <sqlite3.h>

#include <utility>

namespace velbrin {

// A prepared statement, or none; finalized when it goes. Stands wherever SQLite asks for its
// sqlite3_stmt*.
class SqliteStatement {
public:
    SqliteStatement() = default;
    // Prepares sql; Prepared() says whether it was, and Result() gives SQLite's result code.
    SqliteStatement(sqlite3* db, const char* sql, unsigned flags = 0)
        : rc_(sqlite3_prepare_v3(db, sql, -1, flags, &statement_, nullptr)) {}
    SqliteStatement(SqliteStatement&& other) noexcept
        : statement_(std::exchange(other.statement_, nullptr)), rc_(other.rc_) {}
    SqliteStatement& operator=(SqliteStatement&& other) noexcept {
        std::swap(statement_, other.statement_);
        std::swap(rc_, other.rc_);
        return *this;
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement() { sqlite3_finalize(statement_); }

    bool Prepared() const { return rc_ == SQLITE_OK; }
    int Result() const { return rc_; }
    operator sqlite3_stmt*() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
    int rc_ = SQLITE_OK;
};

// A transaction on the connection `db` names, begun by `begin` ("BEGIN", "BEGIN IMMEDIATE") and
// rolled back when it goes uncommitted. The connection is read through the reference when the
// transaction ends, so that one closed meanwhile (which rolled the transaction back itself) is
// never used again.
class SqliteTransaction {
public:
    SqliteTransaction(sqlite3* const& db, const char* begin)
        : db_(db),
          begin_(sqlite3_exec(db, begin, nullptr, nullptr, nullptr)),
          open_(begin_ == SQLITE_OK) {}
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    ~SqliteTransaction() {
        if (open_ && db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // Whether the transaction began, and SQLite's result code of its beginning.
    bool Begun() const { return begin_ == SQLITE_OK; }
    int BeginResult() const { return begin_; }
    // Commits; SQLite's result code. A commit that fails leaves the transaction to be rolled
    // back when it goes.
    int Commit() {
        const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) open_ = false;
        return rc;
    }

private:
    sqlite3* const& db_;
    int begin_;
    bool open_;
};

}  // namespace velbrin
