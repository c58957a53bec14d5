// SQLite's statements and transactions that end themselves: what is not committed is rolled back,
// every statement is finalized, and a connection closed meanwhile is never touched again.

#include "cache/sqlite_handles.h"

#include <gtest/gtest.h>

#include <utility>

namespace velbrin {
namespace {

class SqliteHandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void TearDown() override {
        // Busy if a statement were left unfinalized.
        if (db_ != nullptr) {
            EXPECT_EQ(sqlite3_close(db_), SQLITE_OK);
        }
    }
    int Rows() {
        const SqliteStatement count(db_, "SELECT count(*) FROM t");
        EXPECT_TRUE(count.Prepared());
        EXPECT_EQ(sqlite3_step(count), SQLITE_ROW);
        return sqlite3_column_int(count, 0);
    }
    void Insert() {
        ASSERT_EQ(sqlite3_exec(db_, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    sqlite3* db_ = nullptr;
};

TEST_F(SqliteHandlesTest, WhatIsNotCommittedIsRolledBack) {
    {
        SqliteTransaction dropped(db_, "BEGIN IMMEDIATE");
        ASSERT_TRUE(dropped.Begun());
        Insert();
    }
    EXPECT_EQ(Rows(), 0);
    {
        SqliteTransaction kept(db_, "BEGIN");
        ASSERT_TRUE(kept.Begun());
        Insert();
        EXPECT_EQ(kept.Commit(), SQLITE_OK);
    }
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(sqlite3_get_autocommit(db_), 1);  // no transaction left open
    // One that cannot begin (one is open already) ends nothing.
    SqliteTransaction outer(db_, "BEGIN");
    {
        const SqliteTransaction inner(db_, "BEGIN");
        EXPECT_FALSE(inner.Begun());
        EXPECT_EQ(inner.BeginResult(), SQLITE_ERROR);
    }
    EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
}

TEST_F(SqliteHandlesTest, StatementsAreFinalizedAndMoveWithTheirHandle) {
    SqliteStatement kept;
    {
        SqliteStatement select(db_, "SELECT x FROM t");
        ASSERT_TRUE(select.Prepared());
        kept = std::move(select);
    }
    EXPECT_EQ(sqlite3_next_stmt(db_, nullptr), static_cast<sqlite3_stmt*>(kept));
    kept = {};
    EXPECT_EQ(sqlite3_next_stmt(db_, nullptr), nullptr);
    const SqliteStatement wrong(db_, "SELECT FROM nowhere");
    EXPECT_FALSE(wrong.Prepared());
    EXPECT_EQ(wrong.Result(), SQLITE_ERROR);
}

TEST_F(SqliteHandlesTest, AConnectionClosedMeanwhileIsLeftAlone) {
    SqliteTransaction open(db_, "BEGIN");
    ASSERT_TRUE(open.Begun());
    Insert();
    // Closing rolls the transaction back; its end then has no connection to use.
    ASSERT_EQ(sqlite3_close(db_), SQLITE_OK);
    db_ = nullptr;
}

}  // namespace
}  // namespace velbrin
