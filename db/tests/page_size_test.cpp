// Page sizes: a new database file gets pages of 8 KiB, a file that exists keeps its own through
// the upgrade, the page cache holds the same bytes at every size, and the log checkpointer's
// default bounds stay the same in bytes at every size.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/larkwing_database.h"
#include "db/sql_connection.h"
#include "db/tests/db_at_version.h"
#include "db/wal_checkpointer.h"

using lw::SqlConnection;

namespace {

qint64 pageSize(SqlConnection& c) {
  return c.selectOne(QStringLiteral("PRAGMA page_size"))->at(0).toInteger();
}

TEST(PageSize, NewFilesGet8KiBPagesAndExistingFilesKeepTheirs) {
  QTemporaryDir dir;
  {
    SqlConnection c(dir.filePath(QStringLiteral("new.db")));
    lw::setupLarkwingConnection(c);
    lw::migrateLarkwingDatabase(c, lw::upgradeLarkwingSchema, true);
    EXPECT_EQ(pageSize(c), 8192);
    EXPECT_EQ(c.selectOne(QStringLiteral("PRAGMA integrity_check"))->at(0).toText(),
              QStringLiteral("ok"));
  }
  const QString old = dir.filePath(QStringLiteral("old.db"));
  {
    SqlConnection c(old);
    c.executeScript(QStringLiteral("PRAGMA page_size = 4096"));
    lw::testing::makeDbAtVersion(c, 41);
  }
  SqlConnection c(old);
  lw::setupLarkwingConnection(c);
  lw::migrateLarkwingDatabase(c, lw::upgradeLarkwingSchema, true);
  EXPECT_EQ(pageSize(c), 4096);
  EXPECT_EQ(c.selectOne(QStringLiteral("PRAGMA user_version"))->at(0).toInteger(),
            lw::LarkwingDatabase::schemaVersion);
}

// The bytes the connection's page cache holds.
double cacheMiB(SqlConnection& c) {
  int used = 0;
  int highwater = 0;
  sqlite3_db_status(c.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
  return double(used) / 1048576.0;
}

TEST(PageSize, ThePageCacheHolds16MiBWhateverThePageSizeAndWhenTheFileWasRead) {
  struct Case {
    const char* what;
    int existingPageSize;  // 0: a new file
  };
  const Case cases[] = {
      {"a new file", 0}, {"a file of 8 KiB pages", 8192}, {"a file of 4 KiB pages", 4096}};
  for (const Case& k : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache.db"));
    if (k.existingPageSize) {
      SqlConnection c(path);
      c.executeScript(QStringLiteral("PRAGMA page_size = %1").arg(k.existingPageSize));
      lw::testing::makeDbAtVersion(c, 41);
    }
    SqlConnection c(path);
    lw::setupLarkwingConnection(c);
    lw::migrateLarkwingDatabase(c, lw::upgradeLarkwingSchema, true);
    // One transaction writes 48 MiB: far more than the cache holds, so it fills it.
    c.transaction([&c] {
      c.executeScript(QStringLiteral(
          "CREATE TABLE fill (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
          "FROM n WHERE i < 3000) INSERT INTO fill SELECT randomblob(16384) FROM n"));
    });
    EXPECT_GT(cacheMiB(c), 12.0) << k.what;
    EXPECT_LT(cacheMiB(c), 17.5) << k.what;
  }
}

TEST(PageSize, TheCheckpointersDefaultBoundsStayTheSameInBytes) {
  struct Case {
    int pageSize;
    int threshold;
    int limit;
  };
  const Case cases[] = {{4096, 1000, 65536}, {8192, 500, 32768},   {16384, 250, 16384},
                        {65536, 62, 4096},   {1024, 4000, 262144}, {0, 1000, 65536}};
  for (const Case& c : cases) {
    const auto limits = lw::WalCheckpointer::Limits::forPageSize(c.pageSize);
    EXPECT_EQ(limits.threshold, c.threshold) << c.pageSize;
    EXPECT_EQ(limits.limit, c.limit) << c.pageSize;
  }
}

}  // namespace
