// The schema history: tables and indexes per version, column counts and positions, shared
// definitions, SQL forms, and versions 40 to 52 against the current table declarations.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "db/migrations/schema_versions.h"
#include "db/sql_connection.h"
#include "db/tables.h"
#include "db/tests/db_at_version.h"
#include "testing/qt_printers.h"

using lw::SchemaSnapshot;
using lw::SnapshotTable;

namespace schema_versions_test_detail {

// Keeps the order of the snapshot, which the comparisons below check along with the names.
QStringList tableNames(const SchemaSnapshot& s) {
  QStringList out;
  for (const SnapshotTable* t : s.tables()) out << t->name();
  return out;
}

// Like tableNames, in the order of the snapshot, so an index at the wrong place fails as a missing
// one does.
QStringList indexNames(const SchemaSnapshot& s) {
  QStringList out;
  for (const lw::SnapshotIndex* i : s.indexes()) out << i->name();
  return out;
}

// Splits at each single space, so a list spread over several literals needs exactly one space at
// each joint: none would merge two names, two would give an empty one.
QStringList words(const char* text) {
  return QString::fromUtf8(text).split(u' ');
}

// Column counts from the change tables: (version, count) at each change.
struct Counts {
  const char* table;
  // Versions must ascend: the first pair marks the version the table appears in, and each count
  // holds until the next pair. For servers, version 9 takes the 23 of version 7.
  std::vector<std::pair<int, int>> changes;
};

// A count can also fall: servers goes from 37 to 33 at version 35, where five columns leave and
// template_id comes in (37 - 5 + 1). A change that keeps the number of columns, such as a new
// collation, has no entry here.
const Counts kCounts[] = {
    {"servers",
     {{2, 17},
      {3, 18},
      {4, 19},
      {6, 20},
      {7, 23},
      {10, 25},
      {12, 26},
      {13, 27},
      {17, 29},
      {21, 31},
      {23, 32},
      {26, 33},
      {27, 34},
      {28, 35},
      {30, 37},
      {35, 33}}},
    {"groups", {{2, 8}, {10, 12}, {15, 13}, {16, 14}, {19, 15}, {35, 16}, {36, 17}}},
    {"messages", {{2, 23}, {5, 24}, {30, 25}}},
    {"message_bodies", {{2, 8}}},
    {"messages_fts", {{20, 4}}},
    {"drafts", {{2, 10}, {8, 11}, {29, 13}, {30, 15}, {31, 16}, {35, 17}, {45, 18}}},
    {"draft_files", {{30, 5}}},
    {"message_files", {{30, 9}}},
    {"sync_states", {{2, 6}, {21, 7}, {25, 13}}},
    {"dupe_keys", {{2, 2}, {11, 3}, {18, 5}}},
    {"spool_entries", {{2, 10}, {24, 11}, {30, 15}}},
    {"flag_ops", {{5, 7}, {34, 8}}},
    {"address_book_entries", {{2, 9}}},
    {"saved_filters", {{2, 3}}},
    {"receipt_marks", {{30, 4}}},
    {"nodelist_networks", {{33, 33}}},
    {"compose_templates", {{35, 8}}},
    {"group_message_counts", {{38, 3}}},
    {"full_text_changes", {{41, 2}}},
    {"full_text_state", {{41, 2}}},
};

// A column's neighbours in a snapshot.
QString after(const SnapshotTable& t, const char* column) {
  // Gives the name of the next column. An absent or last column gives an empty string, so a check
  // against a named neighbour fails instead of reading past the end.
  const QStringList names = t.columnNames();
  const qsizetype i = names.indexOf(QString::fromUtf8(column));
  return i >= 0 && i + 1 < names.size() ? names.at(i + 1) : QString();
}

}  // namespace schema_versions_test_detail

using namespace schema_versions_test_detail;

// Goes through the versions one by one and compares table order, index order and the number of
// entities, then checks at single versions where an index comes or goes. The table lists are built
// from one another, so a change to an early list carries over to the later ones.
TEST(SchemaVersions, TablesAndIndexesOfEveryVersion) {
  const QStringList base = words(
      "servers groups messages message_bodies drafts address_book_entries saved_filters "
      "sync_states dupe_keys spool_entries");
  // The new table goes second, right after servers, not at the end; list positions are part of
  // what is checked.
  QStringList withFlagOps = base;
  withFlagOps.insert(1, "flag_ops");
  // Written out anew because version 20 does more than add a table: the message tables now stand
  // ahead of servers.
  const QStringList fts = words(
      "messages_fts message_bodies messages servers flag_ops groups drafts address_book_entries "
      "saved_filters sync_states dupe_keys spool_entries");
  const QStringList files = fts + words("draft_files message_files receipt_marks");
  const QStringList nodelists = files + QStringList{"nodelist_networks"};
  QStringList templates = nodelists;
  templates.insert(templates.indexOf("sync_states"), "compose_templates");
  const QStringList counts = templates + QStringList{"group_message_counts"};
  // The full-text table stands first in the list, so dropping the first element removes it; the
  // two tables of version 41 follow at the end.
  QStringList ownIndexFile = counts.mid(1) + words("full_text_changes full_text_state");
  // Both ends are inclusive, and the ranges must join without a gap, or a version would go
  // unchecked. The entities are tables plus indexes: 17 at version 2 is 10 tables and 7 indexes,
  // 47 at version 52 is 19 tables and 28 indexes.
  struct Range {
    int first, last;
    QStringList tables;
    int entities;
  };
  const Range ranges[] = {
      {2, 4, base, 17},           {5, 8, withFlagOps, 19},    {9, 10, withFlagOps, 20},
      {11, 17, withFlagOps, 21},  {18, 19, withFlagOps, 22},  {20, 29, fts, 23},
      {30, 32, files, 29},        {33, 34, nodelists, 30},    {35, 36, templates, 32},
      {37, 37, templates, 36},    {38, 39, counts, 37},       {40, 40, counts, 39},
      {41, 41, ownIndexFile, 40}, {42, 42, ownIndexFile, 42}, {43, 45, ownIndexFile, 41},
      {46, 46, ownIndexFile, 42}, {47, 48, ownIndexFile, 43}, {49, 49, ownIndexFile, 44},
      {50, 50, ownIndexFile, 45}, {51, 51, ownIndexFile, 46}, {52, 52, ownIndexFile, 47}};
  // Every index of some version: those of version 42, and the ones of versions 46 to 52.
  QStringList all = indexNames(SchemaSnapshot(42));
  // Version 42 is the best base because it still has idx_messages_group, which version 43 drops,
  // beside the two indexes it adds itself. Its 42 entities less 19 tables give the 23.
  ASSERT_EQ(all.size(), 23);
  // Each name goes right behind an index already in the list, so the order of these lines matters:
  // idx_messages_group_unread_date needs idx_messages_group_negative in place. With a missing
  // anchor indexOf gives -1, and the name would land at the front.
  all.insert(all.indexOf("idx_messages_group_odd_addresses") + 1, "idx_messages_group_negative");
  all.insert(all.indexOf("idx_messages_group_negative") + 1, "idx_messages_group_unread_date");
  all.insert(all.indexOf("idx_messages_group_thread_keys") + 1, "idx_messages_group_thread_hashes");
  all.insert(all.indexOf("idx_messages_starred") + 1, "idx_messages_starred_keys");
  all.insert(all.indexOf("idx_messages_starred_keys") + 1, "idx_messages_starred_threads");
  all.insert(all.indexOf("idx_messages_to_name") + 1, "idx_messages_personal_keys");
  all.insert(all.indexOf("idx_messages_group_from_key") + 1, "idx_messages_group_from_name");
  for (const Range& r : ranges) {
    for (int v = r.first; v <= r.last; ++v) {
      const SchemaSnapshot s(v);
      EXPECT_EQ(tableNames(s), r.tables) << v;
      const auto entities = s.entities();
      EXPECT_EQ(entities.size(), r.entities) << v;
      // That list less the indexes not there (yet or any more), in the same order.
      QStringList expected;
      // The filter asks the snapshot itself, so this comparison proves the order and that no
      // unlisted index exists. How many there must be comes from the entity count above.
      for (const QString& name : all)
        if (s.hasIndex(name)) expected << name;
      EXPECT_EQ(indexNames(s), expected) << v;
      EXPECT_EQ(entities.size(), s.tables().size() + s.indexes().size()) << v << " no triggers";
    }
  }
  // The counts above do not say which index came or went. These pairs name it, with the last
  // version on one side of the change and the first on the other.
  EXPECT_EQ(SchemaSnapshot(8).hasIndex(u"idx_messages_to_name"), false);
  EXPECT_EQ(SchemaSnapshot(9).hasIndex(u"idx_messages_to_name"), true);
  EXPECT_EQ(SchemaSnapshot(17).hasIndex(u"idx_dupe_keys_server_key"), false);
  EXPECT_EQ(SchemaSnapshot(18).hasIndex(u"idx_dupe_keys_server_key"), true);
  for (const char* name : {"idx_messages_group_rare_chars", "idx_messages_starred"}) {
    EXPECT_FALSE(SchemaSnapshot(39).hasIndex(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(SchemaSnapshot(40).hasIndex(QString::fromLatin1(name))) << name;
  }
  // This index exists from version 42 to 47 only. Version 48 replaces it by
  // idx_messages_group_thread_hashes, which is why the entity count stays at 43 there.
  EXPECT_FALSE(SchemaSnapshot(41).hasIndex(u"idx_messages_group_thread_keys"));
  EXPECT_TRUE(SchemaSnapshot(47).hasIndex(u"idx_messages_group_thread_keys"));
  EXPECT_FALSE(SchemaSnapshot(48).hasIndex(u"idx_messages_group_thread_keys"));
  EXPECT_FALSE(SchemaSnapshot(47).hasIndex(u"idx_messages_group_thread_hashes"));
  EXPECT_TRUE(SchemaSnapshot(48).hasIndex(u"idx_messages_group_thread_hashes"));
  EXPECT_FALSE(SchemaSnapshot(48).hasIndex(u"idx_messages_starred_keys"));
  EXPECT_TRUE(SchemaSnapshot(49).hasIndex(u"idx_messages_starred_keys"));
  EXPECT_FALSE(SchemaSnapshot(49).hasIndex(u"idx_messages_starred_threads"));
  EXPECT_TRUE(SchemaSnapshot(50).hasIndex(u"idx_messages_starred_threads"));
  EXPECT_FALSE(SchemaSnapshot(50).hasIndex(u"idx_messages_personal_keys"));
  EXPECT_TRUE(SchemaSnapshot(51).hasIndex(u"idx_messages_personal_keys"));
  EXPECT_FALSE(SchemaSnapshot(51).hasIndex(u"idx_messages_group_from_name"));
  EXPECT_TRUE(SchemaSnapshot(52).hasIndex(u"idx_messages_group_from_name"));
  EXPECT_FALSE(SchemaSnapshot(41).hasIndex(u"idx_messages_group_odd_addresses"));
  EXPECT_TRUE(SchemaSnapshot(42).hasIndex(u"idx_messages_group_odd_addresses"));
  EXPECT_TRUE(SchemaSnapshot(42).hasIndex(u"idx_messages_group"));
  EXPECT_FALSE(SchemaSnapshot(43).hasIndex(u"idx_messages_group"));
  // One less than the 23 of version 42, as only idx_messages_group went.
  EXPECT_EQ(indexNames(SchemaSnapshot(43)).size(), 22);
  // Valid versions run from 2 to 52. Anything outside is refused with an error and not moved to
  // the nearest valid version.
  for (int bad : {0, 1, 53, -3}) EXPECT_THROW(SchemaSnapshot{bad}, lw::ArgumentError) << bad;
}

TEST(SchemaVersions, ColumnCountsFollowTheChangeTables) {
  for (const Counts& counts : kCounts) {
    // The pairs ascend, so the front one holds the version that created the table.
    const int first = counts.changes.front().first;
    // The full-text table left the main file at 41.
    const int last = QByteArray(counts.table) == "messages_fts" ? 40 : SchemaSnapshot::lastVersion;
    for (int v = 2; v <= SchemaSnapshot::lastVersion; ++v) {
      const SchemaSnapshot s(v);
      // Outside its lifetime a table must be absent altogether, so a table that appears too early
      // or stays too long fails as well.
      if (v < first || v > last) {
        EXPECT_FALSE(s.hasTable(QString::fromUtf8(counts.table))) << counts.table << v;
        continue;
      }
      // The last pair not later than v wins: servers at version 22 passes 17, 18 and so on and
      // ends with the 31 of version 21.
      int expected = 0;
      for (const auto& [since, n] : counts.changes)
        if (since <= v) expected = n;
      EXPECT_EQ(s.table(QString::fromUtf8(counts.table)).columns().size(), expected)
          << counts.table << " at " << v;
    }
  }
}

TEST(SchemaVersions, PositionsOfLaterColumns) {
  // Column positions are checked by neighbour because a snapshot puts a column where its
  // declaration has it. SQLite's ADD COLUMN appends instead, so a migrated table can have the same
  // columns in another order, and code should go by name.
  const SchemaSnapshot s21(21), s34(34), s35(35), s36(36), s25(25), s18(18);
  // Added at 21, placed ahead of the columns added at 17.
  EXPECT_EQ(after(s21.servers(), "keep_count"), "schedule_mode");
  EXPECT_EQ(after(s21.servers(), "schedule_minutes"), "areafix_dialect");
  EXPECT_EQ(s34.servers().columns().size(), 37);
  EXPECT_EQ(after(s35.servers(), "location"), "template_id");
  for (const char* gone : {"origin", "signature", "template_greeting", "template_reply_greeting",
                           "template_quote_header"})
    EXPECT_FALSE(s35.servers().hasColumn(QString::fromUtf8(gone))) << gone;
  EXPECT_EQ(after(s35.groups(), "charset_override"), "template_id_override");
  EXPECT_EQ(after(s35.groups(), "template_id_override"), "last_entered_msg_id");
  // Version 36 puts its column between two that were neighbours at 35, hence the same pair of
  // checks for both versions.
  EXPECT_EQ(after(s36.groups(), "template_id_override"), "description_override");
  EXPECT_EQ(after(s36.groups(), "description_override"), "last_entered_msg_id");
  EXPECT_EQ(after(s35.drafts(), "flags"), "template_id");
  EXPECT_EQ(after(s35.drafts(), "template_id"), "omit_signature");
  EXPECT_EQ(s25.syncStates().columnNames(),
            words("server_id last_sync_at last_sync_ok last_attempt_at last_success_at last_auth "
                  "last_failure_kind last_failure_phase last_failure_detail "
                  "last_failure_waiting_for last_warning_count last_warning transport_json"));
  EXPECT_EQ(s18.dupeKeys().columnNames(),
            words("server_id area dupe_key created_at legacy_wildcard"));
  // Version 18 takes the area into the key, so the same dupe_key may occur once per area. SQLite
  // cannot alter a primary key in place; such a change takes a new table.
  EXPECT_EQ(s18.dupeKeys().constraints(), QStringList{"PRIMARY KEY(server_id, area, dupe_key)"});
  EXPECT_EQ(SchemaSnapshot(17).dupeKeys().constraints(),
            QStringList{"PRIMARY KEY(server_id, dupe_key)"});
  // Versions 5-8 and 9-29 of messages differ only in the collation of to_name.
  const SnapshotTable& m8 = SchemaSnapshot(8).messages();
  // These references outlive the temporary snapshots they come from. That works because a table
  // definition belongs to the shared history and not to the snapshot.
  const SnapshotTable& m9 = SchemaSnapshot(9).messages();
  EXPECT_EQ(m8.columnNames(), m9.columnNames());
  for (const QString& name : m8.columnNames()) {
    // Compares addresses, not contents: a column that did not change is the same object in both
    // versions, and only to_name has a second definition.
    const bool same = &m8.column(name) == &m9.column(name);
    EXPECT_EQ(same, name != "to_name") << name.toStdString();
  }
  EXPECT_EQ(m9.column(u"to_name").constraintText(), "NOT NULL COLLATE NOCASE");
  // The same column name has a different type in each of these tables, so a column must be looked
  // up through its table and not by name alone.
  EXPECT_EQ(s36.spoolEntries().column(u"group_id").type(), "TEXT");
  EXPECT_EQ(s36.messages().column(u"group_id").type(), "INTEGER");
  EXPECT_EQ(SchemaSnapshot(30).receiptMarks().constraints(),
            QStringList{R"(UNIQUE(server_id, kind, "key"))"});
}

// Definitions are compared by address throughout: versions between which a table did not change
// must hand out the very same object, and a change must bring a new one.
TEST(SchemaVersions, DefinitionsAreSharedAndLookedUpStrictly) {
  EXPECT_EQ(lw::schema_history::allColumns().size(), 191);
  // This is the 56 pairs of kCounts plus one: messages has a further definition from version 9,
  // where the collation of to_name changed but the number of columns did not. A new table
  // definition has to raise this number.
  EXPECT_EQ(lw::schema_history::allTables().size(), 57);
  const SchemaSnapshot s4(4), s5(5), s6(6);
  EXPECT_EQ(&s4.servers(), &s4.servers());
  EXPECT_EQ(&s4.servers(), &s5.servers()) << "one definition over 4-5";
  // Servers gained its twentieth column at version 6, so the definition shared by 4 and 5 ends
  // there.
  EXPECT_NE(&s5.servers(), &s6.servers());
  EXPECT_EQ(&s4.messageBodies(), &SchemaSnapshot(36).messageBodies());
  // The accessors exist on every snapshot, whatever its version. Asking for a table, column or
  // index that the version lacks throws, so a migration step cannot go on with an empty
  // definition; flag_ops, for one, starts at version 5.
  EXPECT_THROW(s4.flagOps(), lw::ArgumentError);
  EXPECT_THROW(s4.servers().column(u"areafix_password"), lw::ArgumentError);
  EXPECT_THROW(s4.index(u"idx_flag_ops_server"), lw::ArgumentError);

  const auto& id = s4.servers().column(u"id");
  EXPECT_TRUE(id.isAutoIncrement());
  EXPECT_FALSE(id.isNullable());
  const auto& charset = s4.servers().column(u"default_charset");
  // The default is kept as SQL text, so a string carries its quotes and a number does not. A
  // column without a default gives nullopt, which differs from a default of NULL.
  EXPECT_EQ(charset.defaultSql(), QString("'CP866'"));
  EXPECT_EQ(s4.servers().column(u"active").defaultSql(), QString("1"));
  EXPECT_EQ(s4.servers().column(u"port").defaultSql(), std::nullopt);
  EXPECT_TRUE(s4.servers().column(u"port").isNullable());
  EXPECT_EQ(SchemaSnapshot(36).groups().column(u"notify_override").isNullable(), true);
}

TEST(SchemaVersions, SqlFormsAndEveryVersionCreatesInSqlite) {
  const SchemaSnapshot s18(18), s20(20);
  // A nullable column is written with an explicit NULL, and the table constraints follow the last
  // column. The text is compared exactly, spaces and quotes included.
  EXPECT_EQ(s18.dupeKeys().createSql(),
            R"(CREATE TABLE IF NOT EXISTS "dupe_keys" ("server_id" INTEGER NOT NULL, )"
            R"("area" TEXT NOT NULL DEFAULT '', "dupe_key" TEXT NOT NULL, )"
            R"("created_at" INTEGER NULL, )"
            R"("legacy_wildcard" INTEGER NOT NULL DEFAULT 0 CHECK (legacy_wildcard IN (0, 1)), )"
            R"(PRIMARY KEY(server_id, area, dupe_key));)");
  // The column text is the same as inside CREATE TABLE, so an added column and a freshly created
  // one cannot drift apart.
  EXPECT_EQ(s18.dupeKeys().addColumnSql(s18.dupeKeys().column(u"created_at")),
            R"(ALTER TABLE "dupe_keys" ADD COLUMN "created_at" INTEGER NULL;)");
  EXPECT_EQ(s20.messagesFts().createSql(),
            R"(CREATE VIRTUAL TABLE IF NOT EXISTS "messages_fts" USING fts5(subject, sender, )"
            R"(recipient, body, content='', contentless_delete=1, )"
            R"(tokenize='unicode61 remove_diacritics 0');)");
  // Unlike the table forms, an index has no IF NOT EXISTS and no closing semicolon: running it a
  // second time on the same database is an error.
  EXPECT_EQ(s20.index(u"idx_groups_server").sql(),
            R"(CREATE INDEX idx_groups_server ON "groups" (server_id))");
  for (int v = 2; v <= SchemaSnapshot::lastVersion; ++v) {
    // Each version gets a new database in memory, so its statements must work from nothing and in
    // the order of the list, where an index needs its table created before it.
    lw::SqlConnection db(":memory:");
    for (const auto& e : SchemaSnapshot(v).entities())
      EXPECT_NO_THROW(db.executeScript(e.sql)) << v << " " << e.name.toStdString();
    // SQLite makes indexes of its own for PRIMARY KEY and UNIQUE and lists them with NULL as their
    // sql. The condition leaves them out, so only indexes made by CREATE INDEX are counted.
    EXPECT_EQ(db.selectOne("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS "
                           "NOT NULL")
                  ->at(0)
                  .toInteger(),
              SchemaSnapshot(v).indexes().size());
  }
}

namespace schema_versions_test_detail {

// The tables of the current declarations but those version 41 added.
using TableFn = const lw::TableDescriptor& (*)();
// Holds functions, not descriptors, so that a table can be taken out again by comparing pointers.
// The order has no meaning here, as each table is looked up by name.
const QList<TableFn>& tablesBefore41() {
  static const QList<TableFn> tables{lw::serversTable,
                                     lw::groupsTable,
                                     lw::messagesTable,
                                     lw::messageBodiesTable,
                                     lw::draftsTable,
                                     lw::draftFilesTable,
                                     lw::messageFilesTable,
                                     lw::spoolEntriesTable,
                                     lw::dupeKeysTable,
                                     lw::receiptMarksTable,
                                     lw::flagOpsTable,
                                     lw::composeTemplatesTable,
                                     lw::savedFiltersTable,
                                     lw::syncStatesTable,
                                     lw::addressBookEntriesTable,
                                     lw::nodelistNetworksTable,
                                     lw::groupMessageCountsTable};
  return tables;
}

// Every table but drafts, which gained a column at 45.
QList<TableFn> withoutDrafts(QList<TableFn> tables) {
  // The list came in by value, so the shared static one keeps its drafts entry. The cast gives
  // removeAll the element type to compare with.
  tables.removeAll(TableFn(lw::draftsTable));
  return tables;
}

// Both texts are normalised first because the two sources quote and lay out the same definition
// differently. A table missing from the snapshot throws in the lookup; an extra one goes unnoticed
// here, so the callers compare the number of tables as well.
void expectCurrentDeclarations(const SchemaSnapshot& s, const QList<TableFn>& current) {
  for (const TableFn table : current) {
    const lw::TableDescriptor& t = table();
    EXPECT_EQ(lw::testing::normalisedSql(s.table(t.sqlName()).createSql()),
              lw::testing::normalisedSql(t.createSql()))
        << t.sqlName().toStdString();
  }
}

}  // namespace schema_versions_test_detail

using schema_versions_test_detail::expectCurrentDeclarations;
using schema_versions_test_detail::TableFn;
using schema_versions_test_detail::tablesBefore41;
using schema_versions_test_detail::withoutDrafts;

// Version 40 describes the current tables; the current declarations quote the names inside
// CHECK and key clauses, and write an AUTOINCREMENT key only on its column.
TEST(SchemaVersions, Version40EqualsTheCurrentTableDeclarations) {
  // Drafts is left out of the comparison since it has 17 columns at this version and 18 in the
  // current declaration. It still counts in the total: 17 declared tables and the full-text one
  // make 18.
  const SchemaSnapshot s40(40);
  expectCurrentDeclarations(s40, withoutDrafts(tablesBefore41()));
  EXPECT_EQ(s40.tables().size(), tablesBefore41().size() + 1) << "and the full-text table";
}

// Version 41 moved the full-text table to a file of its own and added the queue it follows;
// versions 42 and 43 added and dropped indexes only, 44 a trigger, 45 a column of drafts, 46 and
// 47 an index each, 48 an index in place of another, 49, 50, 51 and 52 an index each.
TEST(SchemaVersions, Versions41To45EqualTheCurrentTableDeclarations) {
  // The 17 older tables and the two of version 41 make the 19 that each of these versions must
  // have.
  const QList<TableFn> current =
      tablesBefore41() + QList<TableFn>{lw::fullTextChangesTable, lw::fullTextStateTable};
  for (const int version : {41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52}) {
    const SchemaSnapshot s(version);
    // From version 45 on drafts has its last column and must match too. A new column in any
    // current declaration breaks this for the older versions, which then need an exception like
    // the one for drafts.
    expectCurrentDeclarations(s, version < 45 ? withoutDrafts(current) : current);
    EXPECT_EQ(s.tables().size(), current.size()) << version;
    EXPECT_FALSE(s.hasTable(u"messages_fts")) << version;
  }
}
