// The declared tables: column counts, exact statements, keys, validation names, secret columns.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/sql_connection.h"
#include "db/tables.h"
#include "testing/qt_printers.h"

using lw::TableDescriptor;

namespace tables_test_detail {

// Holds the function that returns a descriptor, not the descriptor itself, so filling the static
// array below calls none of them; the tables are asked for while a test runs.
struct Declared {
  const TableDescriptor& (*table)();
  const char* name;
  // Compared exactly with columns().size(): adding or dropping a column of a table means changing
  // its number here too.
  int columns;
};

const Declared kDeclared[] = {
    {lw::serversTable, "servers", 33},
    {lw::groupsTable, "groups", 17},
    {lw::messagesTable, "messages", 25},
    {lw::messageBodiesTable, "message_bodies", 8},
    {lw::draftsTable, "drafts", 18},
    {lw::draftFilesTable, "draft_files", 5},
    {lw::messageFilesTable, "message_files", 9},
    {lw::spoolEntriesTable, "spool_entries", 15},
    {lw::dupeKeysTable, "dupe_keys", 5},
    {lw::receiptMarksTable, "receipt_marks", 4},
    {lw::flagOpsTable, "flag_ops", 8},
    {lw::composeTemplatesTable, "compose_templates", 8},
    {lw::savedFiltersTable, "saved_filters", 3},
    {lw::syncStatesTable, "sync_states", 13},
    {lw::addressBookEntriesTable, "address_book_entries", 9},
    {lw::nodelistNetworksTable, "nodelist_networks", 33},
};

// Validates a change set with nothing set and collects the field names from the error, in the
// order the failures are reported. The callers compare lists, so that order counts too. An empty
// list means that validate() did not throw.
QStringList failedFields(const TableDescriptor& table) {
  try {
    table.validate(table.changeSet(), true);
  } catch (const lw::InvalidDataError& e) {
    QStringList out;
    for (const auto& f : e.failures()) out << f.field;
    return out;
  }
  return {};
}

}  // namespace tables_test_detail

using namespace tables_test_detail;

// The tables are created in one in-memory database, one after the other, so a statement that
// SQLite cannot parse shows up under the table's name.
TEST(Tables, EveryTableHasItsColumnsAndCreatesInSqlite) {
  lw::SqlConnection db(":memory:");
  for (const auto& d : kDeclared) {
    const TableDescriptor& t = d.table();
    EXPECT_EQ(t.sqlName(), d.name);
    EXPECT_EQ(t.columns().size(), d.columns) << d.name;
    EXPECT_NO_THROW(db.executeScript(t.createSql())) << d.name;
    // Compares addresses, not contents: two calls must give the same object, so a reference taken
    // from one call stays good for the next.
    EXPECT_EQ(&t, &d.table()) << "made once";
  }
  // The field name need not be the camel-case form of the column name: here the column is
  // areafix_dialect and the field tosserDialect.
  EXPECT_EQ(lw::serversTable().column(u"areafix_dialect")->fieldName, "tosserDialect");
}

// The texts are compared character by character. The raw literals are joined by the compiler, so
// the blank before each closing delimiter is the separator between two columns.
TEST(Tables, ExactStatementsOfKeyedTables) {
  EXPECT_EQ(
      lw::groupsTable().createSql(),
      R"(CREATE TABLE IF NOT EXISTS "groups" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
      R"("server_id" INTEGER NOT NULL, "name" TEXT NOT NULL COLLATE NOCASE, )"
      R"("description" TEXT NOT NULL DEFAULT '', "kind" TEXT NOT NULL, )"
      R"("subscribed" INTEGER NOT NULL DEFAULT 1 CHECK ("subscribed" IN (0, 1)), )"
      R"("visible" INTEGER NOT NULL DEFAULT 1 CHECK ("visible" IN (0, 1)), )"
      R"("filter_id" INTEGER NULL, "keep_days_override" INTEGER NULL, )"
      R"("keep_count_override" INTEGER NULL, )"
      R"("purge_read" INTEGER NOT NULL DEFAULT 0 CHECK ("purge_read" IN (0, 1)), )"
      R"("purged_at" INTEGER NULL, "notify_override" INTEGER NULL CHECK ("notify_override" IN (0, 1)), )"
      R"("charset_override" TEXT NULL, "template_id_override" INTEGER NULL, )"
      R"("description_override" TEXT NULL, "last_entered_msg_id" INTEGER NULL, )"
      R"(UNIQUE ("server_id", "name"));)");
  // A key of several columns is written as a table constraint at the end, and its columns keep
  // their own NOT NULL and DEFAULT parts.
  EXPECT_EQ(
      lw::dupeKeysTable().createSql(),
      R"(CREATE TABLE IF NOT EXISTS "dupe_keys" ("server_id" INTEGER NOT NULL, )"
      R"("area" TEXT NOT NULL DEFAULT '', "dupe_key" TEXT NOT NULL, "created_at" INTEGER NULL, )"
      R"("legacy_wildcard" INTEGER NOT NULL DEFAULT 0 CHECK ("legacy_wildcard" IN (0, 1)), )"
      R"(PRIMARY KEY ("server_id", "area", "dupe_key"));)");
  // The key here is one INTEGER column that is not called id; it gets neither AUTOINCREMENT nor an
  // inline PRIMARY KEY, but the same closing constraint as a key of several columns.
  EXPECT_EQ(lw::messageBodiesTable().createSql(),
            R"(CREATE TABLE IF NOT EXISTS "message_bodies" ("message_id" INTEGER NOT NULL, )"
            R"("body_text" TEXT NOT NULL, "body_codec" TEXT NOT NULL, "body_raw" BLOB NOT NULL, )"
            R"("body_warnings" TEXT NOT NULL DEFAULT '[]', "ftn_json" TEXT NULL, )"
            R"("raw_header_lines" TEXT NOT NULL DEFAULT '[]', "raw_bytes" BLOB NULL, )"
            R"(PRIMARY KEY ("message_id"));)");
  EXPECT_EQ(lw::serversTable().column(u"tls_mode")->sql(),
            R"("tls_mode" TEXT NOT NULL DEFAULT 'auto')");
  EXPECT_EQ(lw::syncStatesTable().column(u"transport_json")->sql(),
            R"("transport_json" TEXT NOT NULL DEFAULT '{}')");
}

// The names are those of the fields, not of the SQL columns. Nullable columns and columns with a
// default are not reported: of dupe_keys, area has the default '' and created_at may be NULL,
// which leaves serverId and dupeKey.
TEST(Tables, InsertValidationNamesTheRequiredFields) {
  const std::pair<const TableDescriptor& (*)(), QStringList> cases[] = {
      {lw::serversTable, {"name", "host"}},  // `kind` is an enumeration: SQLite decides
      {lw::groupsTable, {"serverId", "name"}},
      {lw::messagesTable, {"groupId", "fromName", "toName", "subject", "arrivedAt"}},
      {lw::messageBodiesTable, {"bodyText", "bodyCodec", "bodyRaw"}},
      {lw::spoolEntriesTable, {"serverId", "filename", "sizeBytes", "receivedAt"}},
      {lw::dupeKeysTable, {"serverId", "dupeKey"}},
      {lw::flagOpsTable, {"serverId", "folder", "uid", "queuedAt"}},
      {lw::syncStatesTable, {}},  // the sole INTEGER key is the rowid
      {lw::nodelistNetworksTable, {"domain", "displayName", "defaultZone"}},
      {lw::addressBookEntriesTable, {"name"}},
      {lw::composeTemplatesTable, {"name"}},
  };
  for (const auto& [table, fields] : cases)
    EXPECT_EQ(failedFields(table()), fields) << table().sqlName().toStdString();
}

// The table has UNIQUE over server_id and name, and name is COLLATE NOCASE, so the clash depends
// on both the server and the folding of the name.
TEST(Tables, GroupNamesAreUniquePerServerUnderAsciiNocaseAndAlwaysQuoted) {
  lw::SqlConnection db(":memory:");
  const TableDescriptor& groups = lw::groupsTable();
  db.executeScript(groups.createSql());
  // Sets the three columns that are NOT NULL without a default; the id comes from AUTOINCREMENT
  // and the rest from defaults or NULL.
  auto add = [&](qint64 server, const QString& name) {
    lw::ChangeSet c = groups.changeSet();
    c.set(u"server_id", server).set(u"name", name).set(u"kind", "echo");
    return groups.insert(db, c);
  };
  add(1, "TEST.AREA");
  try {
    add(1, "test.area");
    FAIL() << "names differing only in ASCII case clash";
  } catch (const lw::SqliteError& e) {
    // The primary result code is expected here, not the extended one for a unique constraint; the
    // message tells which columns clashed.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(e.message(), "UNIQUE constraint failed: groups.server_id, groups.name");
  }
  EXPECT_NO_THROW(add(2, "test.area")) << "another server may hold the name";
  EXPECT_NO_THROW(add(1, "РУ.ФИДО"));
  EXPECT_NO_THROW(add(1, "ру.фидо")) << "NOCASE folds ASCII letters only";
  EXPECT_TRUE(groups.createSql().startsWith(R"(CREATE TABLE IF NOT EXISTS "groups" ()"));
  EXPECT_EQ(groups.fromSql(), R"("groups")");
  EXPECT_EQ(groups.qualified(u"name"), R"("groups"."name")");
}

// The text form must leave out the secret columns wholly, names included, while the map that is
// written to the database keeps them.
TEST(Tables, PasswordsNeverShowInChangeSetTexts) {
  lw::ChangeSet server = lw::serversTable().changeSet();
  server.set(u"name", "Uplink")
      .set(u"password", "s3cret-session")
      .set(u"pkt_password", "s3cret-pkt")
      .set(u"areafix_password", "s3cret-areafix");
  const QString text = server.toString();
  // A column that was not set is still printed, as <absent>, so id and kind appear although the
  // test sets neither.
  EXPECT_TRUE(text.startsWith("ServersCompanion(id: <absent>, name: Uplink, kind: <absent>"));
  EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
  EXPECT_FALSE(text.contains("password", Qt::CaseInsensitive)) << text.toStdString();
  // Four columns were set: the name and three passwords. Hiding them from the text must not take
  // them out of the write.
  EXPECT_EQ(server.columnMap().size(), 4) << "the values are still written";

  lw::ChangeSet entry = lw::addressBookEntriesTable().changeSet();
  entry.set(u"name", "Sysop").set(u"session_password", "s3cret-node");
  EXPECT_FALSE(entry.toString().contains("s3cret"));
}
