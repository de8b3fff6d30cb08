// The upgrade driver and the table rebuild, over files that the fixture makes at older versions.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "db/larkwing_database.h"
#include "db/migrations/migration_driver.h"
#include "db/sql_connection.h"
#include "db/tests/db_at_version.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::MigrationDatabase;
using lw::MigrationStep;
using lw::MigrationSteps;
using lw::SchemaSnapshot;
using lw::SqlConnection;
using lw::testing::ColumnOrder;

namespace migration_driver_test_detail {

// The names come in the file's own column order. A table that does not exist yields no rows, so
// callers can read an empty list as "absent".
QStringList columnNames(SqlConnection& c, const QString& table) {
  QStringList out;
  for (const auto& row : c.select("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}))
    out << row.at(0).toText();
  return out;
}

// A stand-in for a real step: brings every table and index to the target's shape with the
// driver's operations, adding columns where that suffices and rebuilding where it does not.
void reachShape(MigrationDatabase& db, const SchemaSnapshot& target) {
  SqlConnection& c = db.connection();
  for (const lw::SnapshotTable* t : target.tables()) {
    const QStringList have = columnNames(c, t->name());
    if (have.isEmpty()) {
      db.createTable(*t);
      // The full-text triggers are made along with the virtual table they feed, so that no step
      // leaves one without the other.
      if (t->isVirtual()) {
        for (const QString& trigger : lw::testing::ftsTriggers()) db.createTrigger(trigger);
      }
      if (t->name() == u"group_message_counts") {
        for (const QString& trigger : lw::testing::countTriggers()) db.createTrigger(trigger);
        db.createTrigger(lw::testing::countsInsertTriggerBefore44());  // dropped at 44
      }
      if (t->name() == u"full_text_changes") {
        // The full-text table leaves the main file with its triggers.
        db.statement("DROP TRIGGER IF EXISTS messages_fts_after_body_insert");
        db.statement("DROP TRIGGER IF EXISTS messages_fts_after_delete");
        db.statement("DROP TABLE IF EXISTS messages_fts");
        for (const QString& trigger : lw::testing::fullTextChangeTriggers())
          db.createTrigger(trigger);
      }
      // A table just created already has the target's columns, so the comparison below is only for
      // tables the file had before.
      continue;
    }
    // SQLite does not allow ALTER TABLE on a virtual table, so the column work must pass these by.
    if (t->isVirtual()) continue;
    QStringList added;
    for (const QString& name : t->columnNames())
      if (!have.contains(name)) added << name;
    bool rebuild = false;
    // A column the target lacks forces a rebuild, since adding columns cannot take one away.
    for (const QString& name : have) rebuild = rebuild || !t->hasColumn(name);
    // Names alone do not show every change of shape, so the previous snapshot is compared with the
    // target too. For target 2 there is no earlier snapshot to ask, and the column names decide by
    // themselves.
    const int before = target.version() - 1;
    if (before >= 2 && SchemaSnapshot(before).hasTable(t->name()))
      rebuild = rebuild || lw::testing::needsRebuild(SchemaSnapshot(before).table(t->name()), *t);
    if (rebuild) {
      // `added` tells the rebuild which columns have no source in the old table; without it the
      // copy would try to read them and fail.
      db.rebuildTable(*t, added);
    } else {
      // ADD COLUMN puts the column at the end of the table, so an upgraded file can differ from
      // the snapshot in column order. That is why the tests keep separate references for
      // `upgraded` and `snapshot`.
      for (const QString& name : added) db.addColumn(*t, name);
    }
  }
  // Indexes come after the tables, since they may name columns that were only just added. The
  // lookup by name skips those already in the file, including the ones a rebuild has put back.
  for (const lw::SnapshotIndex* i : target.indexes())
    if (!c.selectOne("SELECT 1 FROM sqlite_master WHERE name = ?", {i->name()})) db.createIndex(*i);
  // Each later step goes over all retired indexes again, so IF EXISTS is needed for those an
  // earlier step has already dropped.
  for (const lw::SnapshotIndex* i : lw::schema_history::allIndexes())  // those it dropped
    if (i->lastVersion() < target.version())
      db.statement(QStringLiteral("DROP INDEX IF EXISTS ") + i->name());
  if (target.version() == 44)
    db.statement("DROP TRIGGER IF EXISTS group_message_counts_after_insert");
  if (target.version() == 39) {  // the body trigger as creation has it
    db.statement("DROP TRIGGER IF EXISTS messages_fts_after_body_insert");
    // ftsTriggers() returns the whole set, and creating one that is still in place would fail, so
    // only the trigger dropped just above is picked out.
    for (const QString& trigger : lw::testing::ftsTriggers())
      if (trigger.contains(u"messages_fts_after_body_insert")) db.createTrigger(trigger);
  }
}

struct Recorder {
  QList<int> targets;       // the version each step ran for
  QList<int> storedBefore;  // the stored version each step found
};

// 39 steps that reach each shape, record what they see, and let `hook` act after step N.
MigrationSteps steps(Recorder* recorder = nullptr,
                     std::function<void(int, MigrationDatabase&)> hook = {}) {
  QList<MigrationStep> list;
  // Counting starts at 2 because each step is known by the version it produces: the first entry
  // takes a file from 1 to 2.
  for (int n = 2; n <= SchemaSnapshot::lastVersion; ++n)
    list << [recorder, hook](MigrationDatabase& db, const SchemaSnapshot& target) {
      // Recording happens before any work, so a step that fails later is still the last entry in
      // `targets`. The failure test relies on this.
      if (recorder) {
        recorder->targets << target.version();
        recorder->storedBefore << lw::storedSchemaVersion(db.connection());
      }
      reachShape(db, target);
      // The hook runs once the shape is reached, so an exception thrown here leaves real schema
      // changes behind for the driver to undo.
      if (hook) hook(target.version(), db);
    };
  return MigrationSteps(list);
}

// One comparison of this struct covers schema, row contents and stored version, which is how the
// tests state that a file is unchanged.
struct FileState {
  QString schema, rows;
  int version;
  bool operator==(const FileState&) const = default;
};

// A fresh connection sees only what was committed to the file. Callers close their own connection
// first, so a change left in an open transaction cannot pass as saved.
FileState stateOf(const QString& path) {
  SqlConnection c(path);
  return {lw::testing::describeSchema(c), lw::testing::dumpRows(c), lw::storedSchemaVersion(c)};
}

// GoogleTest finds this overload by argument type and uses it to print both states when a
// comparison fails.
void PrintTo(const FileState& s, std::ostream* out) {
  *out << "version " << s.version << "\n" << s.schema.toStdString() << "\n" << s.rows.toStdString();
}

// Rows in the tables a version-10 file has, with a deleted server so that the AUTOINCREMENT
// high-water mark is above the highest id.
void seedVersion10(SqlConnection& c) {
  for (int i = 1; i <= 3; ++i)
    c.execute("INSERT INTO servers (name, kind, host, origin) VALUES (?, 'ftn', 'h', 'o')",
              {QString("s%1").arg(i)});
  // The highest id is now 2 while sqlite_sequence still holds 3. A rebuild that derived the
  // sequence from the remaining rows would lower it, and the later checks for seq=3 would fail.
  c.execute("DELETE FROM servers WHERE id = 3");
  c.execute("INSERT INTO groups (server_id, name, kind) VALUES (1, 'R50.SYSOP', 'echo')");
  c.execute(
      "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security) "
      "VALUES (1, 'A', 'B', 'S', 5, 'secure')");
  c.execute("INSERT INTO dupe_keys (server_id, dupe_key) VALUES (1, 'k1')");
  c.execute("INSERT INTO sync_states (server_id, last_sync_at) VALUES (1, 99)");
}

// When nothing is thrown the fixed text is returned, so a comparison with the expected message
// fails readably. Exceptions other than lw::Error pass through to the test framework.
QString errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const lw::Error& e) {
    return e.message();
  }
  return "no failure";
}

}  // namespace migration_driver_test_detail

using namespace migration_driver_test_detail;

// Two references are used: a file in upgraded column order must match exactly, and one in snapshot
// order must match once both descriptions are made with the flag set, which leaves column order
// out.
TEST(MigrationDriver, UpgradesStepByStepToTheShapeOfAnUpgradedFile) {
  QTemporaryDir dir;
  const QString reference = dir.filePath("40.db");
  lw::testing::makeDbAtVersion(reference, 40, ColumnOrder::upgraded);
  const QString upgradedShape = stateOf(reference).schema;
  const QString created = dir.filePath("40s.db");
  lw::testing::makeDbAtVersion(created, 40, ColumnOrder::snapshot);
  QString createdSorted;
  {
    SqlConnection c(created);
    createdSorted = lw::testing::describeSchema(c, true);
  }
  for (int from : {1, 2, 9, 17, 20, 34, 35}) {
    const QString path = dir.filePath(QString("%1.db").arg(from));
    lw::testing::makeDbAtVersion(path, from, ColumnOrder::upgraded);
    Recorder recorder;
    {
      SqlConnection c(path);
      // Only the version 1 file gets a row here, with columns that the final shape drops. The
      // checks after the upgrade show that the row survives while `articles_json` goes.
      if (from == 1)
        c.execute(
            "INSERT INTO sync_states (server_id, transport_json, articles_json) "
            "VALUES (4, '{}', '[1]')");
      lw::stepByStep(steps(&recorder))(c, from, 40);
      // The upgrade was called outside a transaction, so whatever it opened for itself must be
      // finished by now.
      EXPECT_FALSE(c.inTransaction());
      EXPECT_EQ(lw::testing::describeSchema(c, true), createdSorted) << "from " << from;
      if (from == 1) {
        EXPECT_FALSE(columnNames(c, "sync_states").contains("articles_json"));
        const auto row =
            c.selectOne("SELECT server_id, last_success_at, last_auth FROM sync_states");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->at(0).toInteger(), 4);
        // Nothing in the old row supplies these two values, so they must be null rather than
        // filled from the dropped JSON columns.
        EXPECT_TRUE(row->at(1).isNull() && row->at(2).isNull());
      }
    }
    const FileState after = stateOf(path);
    EXPECT_EQ(after.version, 40) << from;
    EXPECT_EQ(after.schema, upgradedShape) << "from " << from;
    QList<int> expected, storedBefore;
    // From 34, for example, the steps must run for 35 to 40 and find 34 to 39 stored. A driver
    // that wrote the version only once at the end would show 34 six times.
    for (int n = from + 1; n <= 40; ++n) {
      expected << n;
      storedBefore << n - 1;
    }
    EXPECT_EQ(recorder.targets, expected) << from;
    EXPECT_EQ(recorder.storedBefore, storedBefore) << "the version rises after each step";
  }
}

// Each case upgrades a seeded version 10 file, fails at a chosen step and compares the file with
// its state before. The cases differ in how the step fails and in who owns the transaction.
TEST(MigrationDriver, AFailingStepLeavesSchemaRowsAndVersionAsTheyWere) {
  struct Case {
    const char* name;
    int failAt;
    bool callerTransaction;
    std::function<void(MigrationDatabase&)> fail;
    const char* message;
  };
  // From version 10 the first step is 11, so that case fails in the very first step, while 20 and
  // 18 fail after nine and seven completed ones whose work must be undone too.
  const Case cases[] = {
      {"step 20 throws after its work", 20, false,
       [](MigrationDatabase&) { throw lw::StateError("rows it cannot read"); },
       "rows it cannot read"},
      {"step 11 runs bad SQL", 11, false,
       [](MigrationDatabase& db) { db.statement("UPDATE no_such_table SET x = 1"); },
       "no such table: no_such_table"},
      {"inside the caller's transaction", 18, true,
       [](MigrationDatabase&) { throw lw::StateError("late failure"); }, "late failure"},
  };
  for (const Case& k : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath("10.db");
    lw::testing::makeDbAtVersion(path, 10, ColumnOrder::upgraded);
    {
      SqlConnection c(path);
      seedVersion10(c);
    }
    const FileState before = stateOf(path);
    // This guards the setup: without a sequence above the highest id, the later comparison could
    // not notice that it was lost.
    ASSERT_TRUE(before.rows.contains("name=servers, seq=3"));
    Recorder recorder;
    const int failAt = k.failAt;
    auto hook = [&k, failAt](int version, MigrationDatabase& db) {
      if (version == failAt) k.fail(db);
    };
    const MigrationSteps failing = steps(&recorder, hook);
    {
      SqlConnection c(path);
      // With a transaction already open, the upgrade may undo only its own part; ending the
      // caller's transaction would also discard work that is not its own.
      if (k.callerTransaction) c.executeScript("BEGIN IMMEDIATE");
      EXPECT_EQ(errorOf([&] { lw::upgradeSchema(c, 10, 40, failing); }), k.message) << k.name;
      // The transaction state must be the same as before the call: still open if the caller began
      // it, closed if the upgrade did.
      EXPECT_EQ(c.inTransaction(), k.callerTransaction) << k.name;
      if (k.callerTransaction) {
        EXPECT_EQ(lw::storedSchemaVersion(c), 10) << "the savepoint is undone";
        c.executeScript("ROLLBACK");
      }
    }
    // The failing version is the last one recorded, so no further step was started after the
    // error.
    EXPECT_EQ(recorder.targets.last(), k.failAt) << k.name;
    EXPECT_EQ(stateOf(path), before) << k.name;
  }
}

// Both a version above the target and one that no step starts from must be refused with the file
// left as it was. The saved filter gives the comparison a row to lose.
TEST(MigrationDriver, VersionsWithoutStepsAreRefusedUnchanged) {
  struct Case {
    int stored;
    const char* message;
  };
  const Case cases[] = {
      {41,
       "Cannot migrate the schema from version 41 to version 40: migration steps can only "
       "upgrade"},
      {-1, "Unknown migration from -1"},
  };
  for (const Case& k : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath("db");
    lw::testing::makeDbAtVersion(path, 40);
    {
      SqlConnection c(path);
      c.execute("INSERT INTO saved_filters (name, filter_json) VALUES ('f', '{}')");
      // The number is written over a file that really has the version 40 shape, so the refusal
      // depends on the version alone and not on a strange schema.
      lw::writeStoredSchemaVersion(c, k.stored);
    }
    const FileState before = stateOf(path);
    {
      SqlConnection c(path);
      EXPECT_EQ(errorOf([&] { lw::upgradeSchema(c, k.stored, 40, steps()); }), k.message);
      EXPECT_FALSE(c.inTransaction());
    }
    EXPECT_EQ(stateOf(path), before) << k.stored;
  }
  SqlConnection c(":memory:");
  lw::UpgradeRun run;
  MigrationDatabase db(c, run);
  // Here the step list is asked directly, without upgradeSchema and its own checks in front. The
  // database is empty, since the expected error concerns the version and needs no tables.
  for (int v : {0, 53, 54})
    EXPECT_EQ(errorOf([&] { steps().runFrom(v, db); }),
              QString("Unknown migration from %1").arg(v));
  // A list of 34 empty steps is refused while it is being built, so a list of the wrong length
  // cannot reach a file.
  EXPECT_THROW(MigrationSteps(QList<MigrationStep>(34)), lw::ArgumentError);
  EXPECT_THROW(lw::upgradeSchema(c, 41, 40, steps()), lw::StateError);
}

// The flag must last from step to step within one run and start as false in the next. The list is
// built once and used for both runs, so a flag kept in the steps themselves would show up as true
// at step 20 the second time.
TEST(MigrationDriver, TheStepsOfOneRunShareOneFullTextFlag) {
  QList<std::pair<int, bool>> seen;
  auto hook = [&seen](int version, MigrationDatabase& db) {
    // The value is noted before step 20 sets it, giving false at 20 and true at 32.
    if (version == 20 || version == 32) seen.append({version, db.run().ftsRebuilt});
    if (version == 20) db.run().ftsRebuilt = true;
  };
  const MigrationSteps list = steps(nullptr, hook);
  for (int run = 0; run < 2; ++run) {
    SqlConnection c(":memory:");
    lw::testing::makeDbAtVersion(c, 19, ColumnOrder::upgraded);
    lw::upgradeSchema(c, 19, 40, list);
  }
  const QList<std::pair<int, bool>> expected{{20, false}, {32, true}, {20, false}, {32, true}};
  EXPECT_EQ(seen, expected);
}

// A rebuild replaces the table, which in SQLite takes its indexes and triggers with it, so they
// have to be saved and put back. The view and the AUTOINCREMENT sequence need the same care, as
// both refer to the table by name.
TEST(MigrationDriver, RebuildKeepsIndexesTriggersViewsAndTheSequence) {
  SqlConnection c(":memory:");
  lw::testing::makeDbAtVersion(c, 29, ColumnOrder::upgraded);
  c.executeScript("CREATE VIEW unread AS SELECT id FROM messages WHERE is_read = 0");
  for (int i = 1; i <= 3; ++i)
    c.execute(
        "INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, security, "
        "score, article_number) VALUES (7, 'A', 'b', ?, 5, 'secure', ?, ?)",
        {QString("s%1").arg(i), i * 10, 100 + i});
  // Deleting the newest row leaves ids 1 and 2 with the sequence at 3, so a copy of the rows alone
  // would not restore the sequence.
  c.execute("DELETE FROM messages WHERE id = 3");
  // AND binds tighter than OR, so this selects the indexes and triggers of `messages` plus every
  // view. Sorting by name lets the two results be compared row by row.
  const QString dependents =
      "SELECT type, name, sql FROM sqlite_master WHERE tbl_name = 'messages' AND type <> "
      "'table' OR type = 'view' ORDER BY name";
  const auto before = c.select(dependents);
  ASSERT_EQ(before.size(), 4 + 1 + 1) << "indexes, the delete trigger and the view";

  lw::UpgradeRun run;
  MigrationDatabase db(c, run);
  const SchemaSnapshot s30(30);
  // `local_flags` is new in version 30 and has no source column, so it is named as added and takes
  // its default of 0.
  db.rebuildTable(s30.messages(), {"local_flags"});

  EXPECT_EQ(columnNames(c, "messages"), s30.messages().columnNames());
  const auto after = c.select(dependents);
  ASSERT_EQ(after.size(), before.size());
  // The stored SQL is compared along with type and name, so an index or view whose text still
  // mentions a temporary table name would be noticed.
  for (qsizetype i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].values(), before[i].values());
  const auto rows = c.select(
      "SELECT id, subject, score, article_number, local_flags, to_name "
      "FROM messages ORDER BY id");
  ASSERT_EQ(rows.size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].at(0).toInteger(), i + 1);
    EXPECT_EQ(rows[i].at(1).toText(), QString("s%1").arg(i + 1));
    EXPECT_EQ(rows[i].at(2).toInteger(), (i + 1) * 10);
    EXPECT_EQ(rows[i].at(3).toInteger(), 101 + i);
    EXPECT_EQ(rows[i].at(4).toInteger(), 0) << "a new column takes its default";
  }
  EXPECT_EQ(c.select("SELECT id FROM unread").size(), 2);
  EXPECT_EQ(
      c.selectOne("SELECT seq FROM sqlite_sequence WHERE name = 'messages'")->at(0).toInteger(), 3);
  // The remaining ids are 1 and 2, so 4 can come only from the preserved sequence; a lost one
  // would give 3 again.
  EXPECT_EQ(c.insert("INSERT INTO messages (group_id, from_name, to_name, subject, arrived_at, "
                     "security) VALUES (7, 'A', 'B', 'new', 6, 'secure')"),
            4)
      << "the id of a deleted row is not given out again";
  // The pattern also matches longer names that begin with `messages`, so a count of 1 shows that
  // the rebuild left no second sequence entry behind.
  EXPECT_EQ(c.selectOne("SELECT count(*) FROM sqlite_sequence WHERE name LIKE 'messages%'")
                ->at(0)
                .toInteger(),
            1);
}

// Values must follow their column names, since the two orders differ. The two rows set different
// columns, so each also shows which defaults or nulls the unset ones hold.
TEST(MigrationDriver, RebuildCopiesByNameAndDropsWhatTheShapeLacks) {
  SqlConnection c(":memory:");
  lw::testing::makeDbAtVersion(c, 34, ColumnOrder::upgraded);
  const SchemaSnapshot s35(35);
  // If both orders were equal, a copy by position would pass as well and the test would prove
  // nothing.
  ASSERT_NE(columnNames(c, "servers").mid(0, 20), s35.servers().columnNames().mid(0, 20))
      << "the file's order differs from the shape's";
  c.execute(
      "INSERT INTO servers (name, kind, host, password, areafix_robot, keep_count, "
      "read_confirmations, origin, location) VALUES ('a', 'ftn', 'h1', 'pw', 'AreaFix', 30, "
      "'never', 'o', 'Moscow')");
  c.execute(
      "INSERT INTO servers (name, kind, host, tls_mode, pack_bundles) VALUES "
      "('b', 'nntp', 'h2', 'plain', 0)");
  lw::UpgradeRun run;
  MigrationDatabase db(c, run);
  // This column is added and filled before the rebuild, so it is left out of the added list and
  // must be copied: 7 for the first row, null for the second.
  db.addColumn(s35.servers(), u"template_id");
  c.execute("UPDATE servers SET template_id = 7 WHERE id = 1");
  db.rebuildTable(s35.servers());

  EXPECT_EQ(columnNames(c, "servers"), s35.servers().columnNames());
  const auto rows = c.select(
      "SELECT id, name, host, password, areafix_robot, keep_count, read_confirmations, "
      "location, template_id, tls_mode, pack_bundles FROM servers ORDER BY id");
  ASSERT_EQ(rows.size(), 2);
  // `tls_mode` and `pack_bundles` were not set for this row, so "auto" and 1 are the column
  // defaults carried through the copy.
  const QList<lw::SqlValue> first{1,       "a",      "h1", "pw",   "AreaFix", 30,
                                  "never", "Moscow", 7,    "auto", 1};
  const QList<lw::SqlValue> second{2,     "b", "h2",    nullptr, nullptr, nullptr,
                                   "ask", "",  nullptr, "plain", 0};
  EXPECT_EQ(rows[0].values(), first);
  EXPECT_EQ(rows[1].values(), second);

  // A changed key: the new columns take their defaults, and rows differing only in them may exist.
  SqlConnection d(":memory:");
  lw::testing::makeDbAtVersion(d, 17, ColumnOrder::upgraded);
  d.execute("INSERT INTO dupe_keys (server_id, dupe_key, created_at) VALUES (1, 'k', 44)");
  MigrationDatabase dupes(d, run);
  const SchemaSnapshot s18(18);
  dupes.rebuildTable(s18.dupeKeys(), {"area", "legacy_wildcard"});
  const auto kept = d.selectOne(
      "SELECT server_id, area, dupe_key, created_at, legacy_wildcard "
      "FROM dupe_keys");
  // The empty string and the 0 are the defaults of the two new columns; the other three values
  // come from the old row, including its creation time of 44.
  const QList<lw::SqlValue> keptValues{1, "", "k", 44, 0};
  EXPECT_EQ(kept->values(), keptValues);
  EXPECT_NO_THROW(
      d.execute("INSERT INTO dupe_keys (server_id, area, dupe_key) VALUES (1, 'R50', 'k')"));
  // Naming `dupe_key` as added means that it is not copied, and with neither a source nor a
  // default there is nothing to fill it with.
  EXPECT_THROW(dupes.rebuildTable(s18.dupeKeys(), {"dupe_key"}), lw::ArgumentError)
      << "a new NOT NULL column without a default";
}

TEST(MigrationDriver, AFailedRebuildLeavesTheTableAndTheConnectionAsTheyWere) {
  SqlConnection c(":memory:");
  lw::testing::makeDbAtVersion(c, 34, ColumnOrder::upgraded);
  c.executeScript("CREATE INDEX servers_by_origin ON servers (origin)");
  c.execute("INSERT INTO servers (name, kind, host, origin) VALUES ('a', 'ftn', 'h', 'o')");
  // Schema and rows are joined into one string on this same connection, because an in-memory
  // database cannot be reopened by path as stateOf does.
  const QString before = lw::testing::describeSchema(c) + lw::testing::dumpRows(c);
  lw::UpgradeRun run;
  MigrationDatabase db(c, run);
  // The index names a column the new shape drops, so putting it back fails after the rename.
  EXPECT_EQ(errorOf([&] { db.rebuildTable(SchemaSnapshot(35).servers(), {"template_id"}); }),
            "no such column: origin");
  EXPECT_EQ(lw::testing::describeSchema(c) + lw::testing::dumpRows(c), before);
  EXPECT_EQ(c.selectOne("PRAGMA legacy_alter_table")->at(0).toInteger(), 0);
  EXPECT_FALSE(c.inTransaction());
  // Copying a column the table does not have fails (and is not read as the text "template_id").
  EXPECT_EQ(errorOf([&] { db.rebuildTable(SchemaSnapshot(36).servers()); }),
            "no such column: servers.template_id");
  // The second failure comes while copying rather than after the rename, and is held against the
  // same starting state.
  EXPECT_EQ(lw::testing::describeSchema(c) + lw::testing::dumpRows(c), before);
}

namespace migration_driver_test_detail {

// Indexes that SQLite makes itself for keys have null SQL and are left out. Sorting by type and
// name makes the result independent of the order in which entities were created.
QStringList storedStatements(SqlConnection& c) {
  QStringList out;
  for (const auto& row : c.select("SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT "
                                  "NULL ORDER BY type, name"))
    out << row.at(0).toText() + u' ' + row.at(1).toText() + u' ' +
               lw::testing::normalisedSql(row.at(2).toText());
  return out;
}

}  // namespace migration_driver_test_detail

TEST(MigrationDriver, Schema44FromTheSnapshotsEqualsTheCreatedSchema) {
  // Entity by entity, in creation order (the creation adds the triggers no snapshot holds).
  QStringList created, fromSnapshots;
  for (const lw::SchemaEntity& e : lw::LarkwingDatabase::allSchemaEntities())
    if (e.kind != lw::SchemaEntityKind::trigger)
      created << e.name + u' ' + lw::testing::normalisedSql(e.createSql);
  // The lists are compared in sequence, so an entity placed differently in the snapshot fails here
  // even if its SQL is the same.
  for (const lw::SnapshotEntity& e : SchemaSnapshot(52).entities())
    fromSnapshots << e.name + u' ' + lw::testing::normalisedSql(e.sql);
  EXPECT_EQ(fromSnapshots, created);

  // As files: one made by database creation, one from the snapshots, one upgraded from 2.
  QTemporaryDir dir;
  SqlConnection creation(dir.filePath("created.db"));
  lw::migrateLarkwingDatabase(creation, lw::upgradeLarkwingSchema, false);
  SqlConnection snapshots(dir.filePath("snapshots.db"));
  lw::testing::makeDbAtVersion(snapshots, 52);
  // Neither of these files was altered column by column, so they must agree without the flag that
  // leaves column order out.
  EXPECT_EQ(lw::testing::describeSchema(snapshots), lw::testing::describeSchema(creation));
  EXPECT_EQ(storedStatements(snapshots), storedStatements(creation));
  SqlConnection upgraded(dir.filePath("upgraded.db"));
  lw::testing::makeDbAtVersion(upgraded, 2);
  // From 2 to 52 the driver runs 50 steps. The comparison below passes true because columns added
  // on the way stand at the end of their tables.
  lw::upgradeSchema(upgraded, 2, 52, steps());
  EXPECT_EQ(lw::testing::describeSchema(upgraded, true),
            lw::testing::describeSchema(creation, true));
}

// Through the hook of database opening, which runs the upgrade inside its own transaction.
TEST(MigrationDriver, OpeningAnOlderFileRunsTheStepsThroughTheHook) {
  QTemporaryDir dir;
  const QString path = dir.filePath("larkwing.db");
  lw::testing::makeDbAtVersion(path, 10, ColumnOrder::upgraded);
  {
    SqlConnection c(path);
    seedVersion10(c);
  }
  const FileState before = stateOf(path);
  // The error is caught around the first piece of work on the worker, where a failed upgrade is
  // reported. Its message becomes the result, so both outcomes can be compared as text.
  auto open = [&path](lw::SchemaUpgrade upgrade) -> QString {
    lw::LarkwingDatabase db(path, std::move(upgrade));
    QString outcome = "opened";
    try {
      lw::testing::runTask(db.worker().run([](SqlConnection& c) { return c.select("SELECT 1"); }));
    } catch (const lw::Error& e) {
      outcome = e.message();
    }
    // The close runs after a failed opening too, so that the file is released before stateOf opens
    // it or the next attempt begins.
    lw::testing::runTask(db.worker().close());
    return outcome;
  };
  auto failAt25 = [](int version, MigrationDatabase&) {
    if (version == 25) throw lw::StateError("step 25 failed");
  };
  // Steps 11 to 24 have done their work by then, so an unchanged file shows that the opening
  // transaction undid all of them.
  EXPECT_EQ(open(lw::stepByStep(steps(nullptr, failAt25))), "step 25 failed");
  EXPECT_EQ(stateOf(path), before);

  // The same file is opened again, now with steps that succeed, so the earlier failure must not
  // have left anything that blocks a new attempt.
  EXPECT_EQ(open(lw::stepByStep(steps())), "opened");
  const QString reference = dir.filePath("reference.db");
  lw::testing::makeDbAtVersion(reference, 52, ColumnOrder::upgraded);
  const FileState after = stateOf(path);
  EXPECT_EQ(after.version, 52);
  EXPECT_EQ(after.schema, stateOf(reference).schema);
  // The sequence set up by the seeded deletion must come through all the steps from 11 to 52,
  // including those that rebuild `servers`.
  EXPECT_TRUE(after.rows.contains("name=servers, seq=3"));
}
