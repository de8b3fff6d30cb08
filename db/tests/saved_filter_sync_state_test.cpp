// Saved filters as one JSON object per row, and the per-server sync state.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "core/runtime/shared_json.h"
#include "db/repositories/drift_saved_filter_repository.h"
#include "db/repositories/drift_sync_state_store.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/qt_printers.h"

using lw::testing::awaitTask;
using lw::testing::runTask;

namespace saved_filter_sync_state_test_detail {

// Both stores share one database, so a test can check through raw SQL what a repository wrote, or
// plant a row for it to read. Member order matters: dir is built first and destroyed last, so the
// directory exists as long as db has its file open, and the stores go before the db they refer to.
class StoresTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  lw::LarkwingDatabase db{dir.filePath("filters_and_sync.db")};
  lw::DriftSavedFilterRepository filters{db};
  lw::DriftSyncStateStore states{db};

  // Gives the first column of the first row as text, with SQL NULL as the word NULL. The query
  // must yield a row, since the result is dereferenced at once. The SQL is captured by value
  // because the job runs on the worker.
  QString text(const QString& sql) {
    return runTask(db.worker().run([sql](lw::SqlConnection& c) {
      const auto v = c.selectOne(sql)->at(0);
      return v.isNull() ? QStringLiteral("NULL") : v.display();
    }));
  }
  void exec(const QString& sql) {
    runTask(db.worker().run([sql](lw::SqlConnection& c) { c.executeScript(sql); }));
  }
};

// An AND without children is enough of a tree for tests that look at the rest of the filter.
lw::FilterNodePtr emptyAnd() {
  return std::make_shared<lw::FilterAnd>(QList<lw::FilterNodePtr>{});
}

TEST_F(StoresTest, AFilterKeepsItsRulesInOrderAndItsScope) {
  const QList<lw::ScoreRule> rules{lw::ScoreRule(emptyAnd(), 5),
                                   lw::ScoreRule(emptyAnd(), -3, true),
                                   lw::ScoreRule(emptyAnd(), 9)};
  // Id 0 asks for an insert, and upsert returns the id given. The group ids go in as 9, 2 and are
  // compared below with 2, 9, so their order must not count.
  const lw::SavedFilter filter(0, "mine", emptyAnd(), rules, lw::GroupScoreScope{{9, 2}});
  const qint64 id = awaitTask(filters.upsert(filter));
  const QString stored =
      text(QString("SELECT filter_json FROM saved_filters WHERE id = %1").arg(id));
  const QString root = lw::writeJson(lw::filterNodeToJson(*emptyAnd()));
  // The stored text is compared as a prefix, which fixes the order of the keys and shows that a
  // false flag is written out and not left out.
  EXPECT_TRUE(stored.startsWith("{\"root\":" + root + ",\"scoreRules\":[{\"condition\":" + root +
                                ",\"delta\":5,\"absolute\":false}"))
      << stored.toStdString();
  EXPECT_TRUE(stored.contains("],\"scoreScope\":{")) << stored.toStdString();
  EXPECT_FALSE(stored.contains(' '));

  const auto read = awaitTask(filters.getById(id));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name(), "mine");
  ASSERT_EQ(read->scoreRules().size(), 3);
  // The middle rule differs from its neighbours in sign and flag, so a lost order, sign or flag
  // shows here.
  EXPECT_EQ(read->scoreRules()[1].delta(), -3);
  EXPECT_TRUE(read->scoreRules()[1].absolute());
  EXPECT_EQ(read->scoreRules()[2].delta(), 9);
  EXPECT_EQ(read->scope(), lw::ScoreScope(lw::GroupScoreScope{{2, 9}}));
}

TEST_F(StoresTest, ARootOnlyFilterHasNoRulesAndGlobalScope) {
  const QString root = lw::writeJson(lw::filterNodeToJson(*emptyAnd()));
  // The rules are an explicit null and the scope key is absent; both forms must read as the
  // defaults.
  exec("INSERT INTO saved_filters (id, name, filter_json) VALUES (3, 'bare', '{\"root\":" + root +
       ",\"scoreRules\":null}')");
  const auto read = awaitTask(filters.getById(3));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->scoreRules().isEmpty());
  EXPECT_EQ(read->scope(), lw::ScoreScope(lw::GlobalScoreScope{}));
  EXPECT_EQ(awaitTask(filters.getById(4)), std::nullopt);
}

TEST_F(StoresTest, MalformedFilterTextFailsTheRead) {
  // In turn: an array for the object, no root, a root that is a number, text that is no JSON, and
  // an empty root with an object where the list of rules belongs.
  for (const char* json :
       {"[]", "{}", "{\"root\":1}", "not json", "{\"root\":{},\"scoreRules\":{}}"}) {
    // Each pass reuses id 1, so the row of the pass before is deleted first.
    exec(QString("DELETE FROM saved_filters; INSERT INTO saved_filters (id, name, filter_json) "
                 "VALUES (1, 'x', '%1')")
             .arg(json));
    EXPECT_ANY_THROW(awaitTask(filters.getById(1))) << json;
  }
}

TEST_F(StoresTest, UpdateAndDeleteOfSavedFilters) {
  // A nonzero id means update, and a missing row is then an error, not an insert.
  try {
    awaitTask(filters.upsert(lw::SavedFilter(8, "x", emptyAnd())));
    FAIL() << "no error";
  } catch (const lw::StateError& e) {
    EXPECT_EQ(e.message(), "Cannot update missing saved filter 8");
  }
  const qint64 id = awaitTask(filters.upsert(lw::SavedFilter(0, "a", emptyAnd())));
  EXPECT_EQ(awaitTask(filters.upsert(lw::SavedFilter(id, "b", emptyAnd()))), id);
  QList<QList<lw::SavedFilter>> seen;
  auto sub = filters.watchAll().listen([&](const QList<lw::SavedFilter>& l) { seen << l; });
  // The first list must arrive before anything changes, so that the second can only be the result
  // of a later change.
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 1; }));
  // The fallback value makes an empty list fail the comparison instead of indexing past its end.
  EXPECT_EQ(seen[0].value(0, lw::SavedFilter(0, "", emptyAnd())).name(), "b");
  exec(
      QString("INSERT INTO groups (server_id, name, kind, filter_id) VALUES (1, 'f', 'filter', %1)")
          .arg(id));
  awaitTask(filters.remove(id));
  // The second list must be the empty one, so the insert into groups may not cause an emission of
  // its own.
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 2; }));
  EXPECT_TRUE(seen[1].isEmpty());
  // The group keeps the id of the removed filter: removal does not reset references to it.
  EXPECT_EQ(text("SELECT filter_id FROM groups"), QString::number(id));
  sub.cancel();
}

TEST_F(StoresTest, SyncStateLoadsEmptyAndSavesWholeRows) {
  // A server without a row loads as a default state, not as an error.
  const lw::SyncState empty = awaitTask(states.load(1));
  EXPECT_EQ(empty.lastSyncAt(), std::nullopt);
  EXPECT_EQ(empty.lastFailure(), std::nullopt);
  EXPECT_EQ(empty.lastWarningCount(), std::nullopt);
  EXPECT_EQ(empty.transportData(), lw::Json::object());

  lw::SyncState::Fields f;
  // The odd 123 milliseconds would be lost if the time were stored in whole seconds.
  f.lastSyncAt = QDateTime::fromMSecsSinceEpoch(1700000000123);
  f.lastSyncOk = false;
  f.lastAuth = lw::AuthMechanism::cramMd5;
  f.lastFailure = lw::SyncFailure(lw::SyncFailureKind::authRejected, lw::SyncPhase::authenticating,
                                  "bad password", QString("M_OK"));
  f.lastWarningCount = 2;
  // The key b stands before a on purpose: the stored text below keeps the order of insertion, not
  // the alphabetical one.
  f.transportData = lw::Json{{"b", 1}, {"a", "x"}};
  awaitTask(states.save(1, lw::SyncState(f)));
  const lw::SyncState read = awaitTask(states.load(1));
  EXPECT_EQ(read.lastSyncAt(), f.lastSyncAt);
  EXPECT_EQ(read.lastFailure(), f.lastFailure);
  EXPECT_EQ(read.lastAuth(), lw::AuthMechanism::cramMd5);
  EXPECT_EQ(text("SELECT transport_json FROM sync_states"), "{\"b\":1,\"a\":\"x\"}");
  EXPECT_EQ(text("SELECT last_failure_kind FROM sync_states"), "authRejected");

  // Nearly everything is left unset here, so a save that merged into the old row would leave the
  // earlier failure and time behind.
  lw::SyncState::Fields g;
  g.lastSyncOk = true;
  awaitTask(states.save(1, lw::SyncState(g)));
  EXPECT_EQ(text("SELECT COUNT(*) FROM sync_states"), "1");
  // In SQLite, joining with NULL gives NULL, so each column is wrapped by itself; one value left
  // over would make the result non-empty.
  EXPECT_EQ(text("SELECT IFNULL(last_failure_kind, '') || IFNULL(last_failure_phase, '') || "
                 "IFNULL(last_failure_detail, '') || IFNULL(last_failure_waiting_for, '') || "
                 "IFNULL(last_sync_at, '') FROM sync_states"),
            "");
  EXPECT_EQ(text("SELECT transport_json FROM sync_states"), "{}");

  // Transport data given as text is stored as that text and read back as its JSON.
  g.transportData = lw::SharedJson::fromText("{\"seen\":[\"00aa\",\"00bb\"],\"n\":-2}");
  awaitTask(states.save(1, lw::SyncState(g)));
  EXPECT_EQ(text("SELECT transport_json FROM sync_states"),
            "{\"seen\":[\"00aa\",\"00bb\"],\"n\":-2}");
  EXPECT_EQ(awaitTask(states.load(1)).transportData(),
            (lw::Json{{"seen", lw::Json::array({"00aa", "00bb"})}, {"n", -2}}));
}

}  // namespace saved_filter_sync_state_test_detail
