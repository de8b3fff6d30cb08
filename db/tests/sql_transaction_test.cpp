// SqlConnection::transaction: one transaction that commits or rolls back whole, and a savepoint
// when it runs inside another.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "db/sql_connection.h"
#include "testing/qt_printers.h"

using lw::SqlConnection;

namespace sql_transaction_test_detail {

qint64 rows(SqlConnection& c) {
  return c.selectOne(QStringLiteral("SELECT count(*) FROM t"))->at(0).toInteger();
}

}  // namespace sql_transaction_test_detail

using sql_transaction_test_detail::rows;

TEST(SqlTransaction, CommitsWholeRollsBackWholeAndNestsAsASavepoint) {
  SqlConnection c(QStringLiteral(":memory:"));
  c.executeScript(QStringLiteral("CREATE TABLE t (v INTEGER)"));

  c.transaction([&] { c.execute(QStringLiteral("INSERT INTO t VALUES (1)")); });
  EXPECT_EQ(rows(c), 1);
  EXPECT_FALSE(c.inTransaction());

  // The body's own failure comes out, and nothing of the body stays.
  EXPECT_THROW(c.transaction([&] {
    c.execute(QStringLiteral("INSERT INTO t VALUES (2)"));
    throw lw::StateError(QStringLiteral("refused"));
  }),
               lw::StateError);
  EXPECT_EQ(rows(c), 1);
  EXPECT_FALSE(c.inTransaction());

  // Nested: the inner failure undoes the inner body only; the outer one commits.
  c.transaction([&] {
    c.execute(QStringLiteral("INSERT INTO t VALUES (3)"));
    EXPECT_THROW(c.transaction([&] {
      c.execute(QStringLiteral("INSERT INTO t VALUES (4)"));
      throw lw::StateError(QStringLiteral("inner"));
    }),
                 lw::StateError);
    EXPECT_TRUE(c.inTransaction());
    c.transaction([&] { c.execute(QStringLiteral("INSERT INTO t VALUES (5)")); });
  });
  EXPECT_EQ(rows(c), 3);
  EXPECT_EQ(c.selectOne(QStringLiteral("SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY v)"))
                ->at(0)
                .toText(),
            QStringLiteral("1,3,5"));
}

// A COMMIT refused (here by a deferred foreign key) fails the call and rolls the transaction
// back: nothing of it stays, and the next statements do not run inside it.
TEST(SqlTransaction, ACommitThatFailsRollsBack) {
  SqlConnection c(QStringLiteral(":memory:"));
  c.executeScript(
      QStringLiteral("PRAGMA foreign_keys = ON; CREATE TABLE t (v INTEGER); CREATE TABLE p (id "
                     "INTEGER PRIMARY KEY); CREATE TABLE k (p INTEGER REFERENCES p (id) "
                     "DEFERRABLE INITIALLY DEFERRED)"));
  EXPECT_ANY_THROW(c.transaction([&] {
    c.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
    c.execute(QStringLiteral("INSERT INTO k VALUES (99)"));
  }));
  EXPECT_FALSE(c.inTransaction());
  EXPECT_EQ(rows(c), 0);
  c.execute(QStringLiteral("INSERT INTO t VALUES (2)"));
  EXPECT_FALSE(c.inTransaction());
  EXPECT_EQ(rows(c), 1);
}
