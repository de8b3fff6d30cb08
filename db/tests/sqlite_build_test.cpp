// The SQLite we build must be new enough for contentless full-text tables with deletion.
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Each test that runs SQL opens its own in-memory database through Db, so no table carries over to
// the next test. The destructor closes the handle, which needs statements prepared on it to be
// finalized first, as the count query does.
struct Db {
  sqlite3* handle = nullptr;
  Db() { EXPECT_EQ(sqlite3_open(":memory:", &handle), SQLITE_OK); }
  ~Db() { sqlite3_close(handle); }
  int exec(const char* sql) { return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr); }
  std::string error() const { return sqlite3_errmsg(handle); }
};

}  // namespace

TEST(SqliteBuild, VersionIsAtLeast343) {
  // The number packs the version as major * 1000000 + minor * 1000 + patch, so 3.43.0 reads as
  // 3043000.
  EXPECT_GE(sqlite3_libversion_number(), 3043000) << sqlite3_libversion();
}

TEST(SqliteBuild, ContentlessDeleteTableAcceptsDeleteByRowid) {
  Db db;
  ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE t USING fts5(body, content='', contentless_delete=1,"
                    " tokenize='unicode61')"),
            SQLITE_OK)
      << db.error();
  ASSERT_EQ(db.exec("INSERT INTO t(rowid, body) VALUES (7, 'hello point world')"), SQLITE_OK);
  ASSERT_EQ(db.exec("DELETE FROM t WHERE rowid = 7"), SQLITE_OK) << db.error();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.handle, "SELECT count(*) FROM t WHERE t MATCH 'point'", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // count(*) gives a row even without a match, so the deletion shows in the value 0.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
  sqlite3_finalize(stmt);
}

TEST(SqliteBuild, ColumnMetadataIsAvailable) {
  Db db;
  ASSERT_EQ(db.exec("CREATE TABLE x (a INTEGER NOT NULL)"), SQLITE_OK);
  // Starts at 0, so the 1 expected below can only come from the metadata call.
  int notNull = 0;
  ASSERT_EQ(sqlite3_table_column_metadata(db.handle, nullptr, "x", "a", nullptr, nullptr, &notNull,
                                          nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(notNull, 1);
}
