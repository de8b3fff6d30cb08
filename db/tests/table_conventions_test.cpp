// Table conventions: column and table SQL, the required rule, change sets and insert validation,
// row reading, aliases, and the time and JSON-list converters.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/converters.h"
#include "db/sql_connection.h"
#include "db/table.h"
#include "testing/qt_printers.h"

using lw::Column;
using lw::SqlValue;
using lw::TableDescriptor;

namespace conventions_test_detail {

// The tests follow a table declaration from its SQL text through change sets and validation into
// SQLite and back out through row readers. messagesLike supplies the table that many of them
// share, and row builds result rows by hand, so that the reading rules can be tried without a
// database. A test that does write opens its own in-memory connection and runs createSql before
// the first insert. The converter and text-form tests at the end of that path need neither a
// connection nor a stored row.
const QStringList kSecurity{"secure", "insecureSession", "unknown"};

// A small table in the shape of the message table.
TableDescriptor messagesLike() {
  // The empty list is the table-level key, left empty because `id` carries its key itself, and the
  // last argument makes (group_id, subject) unique. Tests that insert several rows must therefore
  // vary the subject. Each call makes a new declaration, which does not compare equal to the one
  // from another call.
  return TableDescriptor("messages", "MessageRow", "MessagesCompanion",
                         {Column::integer("id").autoIncrementKey(), Column::integer("group_id"),
                          Column::text("subject"), Column::text("from_name"),
                          Column::text("to_name").withConstraint("NOT NULL COLLATE NOCASE"),
                          Column::boolean("is_read").withDefault(false),
                          Column::text("nntp_references").withDefault(QString("[]")),
                          Column::text("msgid_origin").orNull(), Column::blob("raw").orNull(),
                          Column::enumeration("security", "SessionSecurity", kSecurity),
                          Column::integer("arrived_at").withDefault(qint64(0))},
                         {}, {{"group_id", "subject"}});
}

// Names and values pair up by position, so both lists must be in the same order. The names go into
// a shared list, the form in which SqlRow takes them.
lw::SqlRow row(QStringList names, QList<SqlValue> values) {
  return lw::SqlRow(std::make_shared<QStringList>(std::move(names)), std::move(values));
}

}  // namespace conventions_test_detail

using namespace conventions_test_detail;

TEST(TableSql, ColumnDefinitionsAreExact) {
  // A boolean adds a CHECK for 0 and 1 and writes its default as a number. Text given to
  // withConstraint stands in place of the usual NOT NULL instead of following it, and a quote
  // inside a text default is doubled, so it's becomes 'it''s'. An enumeration gets no CHECK, so
  // its names are not enforced by the table.
  const std::vector<std::pair<Column, QString>> cases = {
      {Column::boolean("is_read").withDefault(false),
       R"("is_read" INTEGER NOT NULL DEFAULT 0 CHECK ("is_read" IN (0, 1)))"},
      {Column::boolean("is_default").withDefault(true),
       R"("is_default" INTEGER NOT NULL DEFAULT 1 CHECK ("is_default" IN (0, 1)))"},
      {Column::boolean("flag"), R"("flag" INTEGER NOT NULL CHECK ("flag" IN (0, 1)))"},
      {Column::integer("id").autoIncrementKey(),
       R"("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT)"},
      {Column::text("nntp_references").withDefault(QString("[]")),
       R"("nntp_references" TEXT NOT NULL DEFAULT '[]')"},
      {Column::text("msgid_origin").orNull(), R"("msgid_origin" TEXT NULL)"},
      {Column::text("to_name").withConstraint("NOT NULL COLLATE NOCASE"),
       R"("to_name" TEXT NOT NULL COLLATE NOCASE)"},
      {Column::integer("port").withDefault(qint64(24554)),
       R"("port" INTEGER NOT NULL DEFAULT 24554)"},
      {Column::integer("offset").withDefault(qint64(-1)),
       R"("offset" INTEGER NOT NULL DEFAULT -1)"},
      {Column::text("note").withDefault(QString("it's")),
       R"("note" TEXT NOT NULL DEFAULT 'it''s')"},
      {Column::blob("data").orNull(), R"("data" BLOB NULL)"},
      {Column::enumeration("kind", "GroupKind", {"echo"}), R"("kind" TEXT NOT NULL)"},
  };
  for (const auto& [column, sql] : cases) EXPECT_EQ(column.sql(), sql) << sql.toStdString();
  // The field name is derived from the column name by dropping the underscore and raising the next
  // letter, unless `named` sets it. Validation messages use this field name, not the column name.
  EXPECT_EQ(Column::text("msgid_origin").fieldName, "msgidOrigin");
  EXPECT_EQ(Column::text("is_read").named("read").fieldName, "read");
}

TEST(TableSql, TableStatementsAreExact) {
  EXPECT_EQ(
      messagesLike().createSql(),
      R"(CREATE TABLE IF NOT EXISTS "messages" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
      R"("group_id" INTEGER NOT NULL, "subject" TEXT NOT NULL, "from_name" TEXT NOT NULL, )"
      R"("to_name" TEXT NOT NULL COLLATE NOCASE, )"
      R"("is_read" INTEGER NOT NULL DEFAULT 0 CHECK ("is_read" IN (0, 1)), )"
      R"("nntp_references" TEXT NOT NULL DEFAULT '[]', "msgid_origin" TEXT NULL, "raw" BLOB NULL, )"
      R"("security" TEXT NOT NULL, "arrived_at" INTEGER NOT NULL DEFAULT 0, )"
      R"(UNIQUE ("group_id", "subject"));)");
  // With two key columns, neither can carry PRIMARY KEY in its own definition, so the key is
  // expected as a clause of the table after the last column.
  const TableDescriptor keyed(
      "receipt_marks", "ReceiptMarkRow", "",
      {Column::integer("server_id"), Column::text("receipt_key"), Column::integer("marked_at")},
      {"server_id", "receipt_key"});
  EXPECT_EQ(keyed.createSql(),
            R"(CREATE TABLE IF NOT EXISTS "receipt_marks" ("server_id" INTEGER NOT NULL, )"
            R"("receipt_key" TEXT NOT NULL, "marked_at" INTEGER NOT NULL, )"
            R"(PRIMARY KEY ("server_id", "receipt_key"));)");
  const TableDescriptor groups(
      "groups", "GroupRow", "GroupsCompanion",
      {Column::integer("id").autoIncrementKey(), Column::integer("server_id"),
       Column::text("name").withConstraint("NOT NULL COLLATE NOCASE")},
      {}, {{"server_id", "name"}});
  EXPECT_EQ(
      groups.createSql(),
      R"(CREATE TABLE IF NOT EXISTS "groups" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
      R"("server_id" INTEGER NOT NULL, "name" TEXT NOT NULL COLLATE NOCASE, )"
      R"(UNIQUE ("server_id", "name"));)");
  // No key list was passed here: the key is found through the auto-increment column.
  EXPECT_EQ(groups.primaryKey(), QStringList({"id"}));
}

TEST(TableSql, RequiredRule) {
  // A single INTEGER column named in the table-level key is an alias of SQLite's rowid. SQLite
  // fills it in when an insert leaves it out, which is why `server_id` is not required here
  // although it has no default and is not auto-increment.
  const TableDescriptor soleKey(
      "sync_states", "SyncStateRow", "SyncStatesCompanion",
      {Column::integer("server_id"), Column::text("data"), Column::text("note").orNull()},
      {"server_id"});
  const TableDescriptor textKey("t", "TRow", "TCompanion",
                                {Column::text("key"), Column::integer("n")}, {"key"});
  const TableDescriptor pairKey("p", "PRow", "PCompanion",
                                {Column::integer("a"), Column::integer("b")}, {"a", "b"});
  const TableDescriptor messages = messagesLike();
  // The cases refer to the tables instead of copying them, so the descriptors above have to be
  // declared first and live as long as the array.
  const struct {
    const TableDescriptor& table;
    const char* column;
    bool required;
  } cases[] = {
      {messages, "id", false},            // auto-increment key
      {messages, "group_id", true},       // NOT NULL, no default
      {messages, "is_read", false},       // has a default
      {messages, "msgid_origin", false},  // admits NULL
      {messages, "to_name", true},        // own constraint text, still NOT NULL
      {messages, "security", true},       // enumeration: required, but left to SQLite
      {soleKey, "server_id", false},      // the only INTEGER primary-key column is the rowid
      {soleKey, "data", true},
      {textKey, "key", true},  // a TEXT key is not the rowid
      {pairKey, "a", true},    // nor is one column of a composite key
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.table.isRequired(*c.table.column(QString::fromLatin1(c.column))), c.required)
        << c.table.sqlName().toStdString() << "." << c.column;
}

TEST(ChangeSets, InsertValidationListsEveryFailingFieldBeforeAnySql) {
  const TableDescriptor messages = messagesLike();
  lw::ChangeSet changes = messages.changeSet();
  // Two kinds of failure are set up: `subject` and `to_name` stay absent, while `from_name` and
  // `is_read` are present with NULL. The default of `is_read` does not help, since a default
  // applies only to an absent column and an explicit NULL would reach the NOT NULL column.
  changes.set(u"group_id", 3).set(u"from_name", SqlValue()).set(u"is_read", SqlValue());
  try {
    messages.validate(changes, true);
    FAIL() << "the insert must be refused";
  } catch (const lw::InvalidDataError& e) {
    QStringList fields;
    for (const auto& f : e.failures()) fields << f.field;
    // Column order; the enumeration `security` is left to SQLite's NOT NULL.
    EXPECT_EQ(fields, QStringList({"subject", "fromName", "toName", "isRead"}));
    // The message names the companion class and then joins every failure with a semicolon, in the
    // same order as the list, so one refusal shows the caller all that has to be corrected.
    EXPECT_EQ(e.message(),
              "Invalid data for MessagesCompanion: subject: the value is required but missing; "
              "fromName: NULL cannot be stored in this column; toName: the value is required but "
              "missing; isRead: NULL cannot be stored in this column");
  }
  // An update never reports a missing required column, only a NULL where none is allowed.
  lw::ChangeSet update = messages.changeSet();
  // The other required columns are absent here and the check still passes, because the second
  // argument is false for an update.
  update.set(u"subject", "Re: hello");
  EXPECT_NO_THROW(messages.validate(update, false));
  update.set(u"subject", SqlValue());
  EXPECT_THROW(messages.validate(update, false), lw::InvalidDataError);
  // An unknown column is refused by `set` itself, so a misspelt name never gets as far as
  // validation.
  EXPECT_THROW(changes.set(u"no_such_column", 1), lw::ArgumentError);
}

TEST(ChangeSets, WriteThroughSqliteAndReadBack) {
  const TableDescriptor messages = messagesLike();
  lw::SqlConnection db(":memory:");
  db.executeScript(messages.createSql());
  lw::ChangeSet changes = messages.changeSet();
  // The subject holds a quote and a whole SQL statement. It must come back unchanged below, which
  // shows that values do not become part of the statement text.
  changes.set(u"group_id", 7)
      .set(u"subject", "x'); DROP TABLE messages; --")
      .set(u"from_name", "Ann")
      .set(u"to_name", "Bob")
      .set(u"security", "insecureSession");
  // The map holds just the entries that were set. `security` is the tenth column of the table but
  // the fifth present one, hence index 4.
  EXPECT_EQ(changes.columnMap().size(), 5);
  EXPECT_EQ(changes.columnMap()[4].first, "security");
  const qint64 id = messages.insert(db, changes);
  EXPECT_EQ(id, 1);
  // copyWith returns a changed copy and leaves `changes` alone, so it can serve as the base for
  // the later inserts too. The new subject is needed because group 7 already has a row with the
  // first one.
  EXPECT_EQ(messages.insert(db, changes.copyWith({{"subject", "second"}, {"is_read", true}})), 2);

  // Without the enumeration, validation passes and SQLite's NOT NULL refuses it.
  lw::ChangeSet noSecurity = changes.copyWith({{"subject", "third"}}).unset(u"security");
  try {
    messages.insert(db, noSecurity);
    FAIL();
  } catch (const lw::SqliteError& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(e.message(), "NOT NULL constraint failed: messages.security");
  }
  // Writing 2 into a boolean fails its CHECK.
  EXPECT_THROW(messages.insert(db, changes.copyWith({{"subject", "fourth"}, {"is_read", 2}})),
               lw::SqliteError);
  lw::ChangeSet read = messages.changeSet();
  read.set(u"is_read", true);
  // The result counts the rows the condition matches, not those whose value differs: the second
  // row was already read and is counted as well. It also shows that the two refused inserts left
  // no row in group 7.
  EXPECT_EQ(messages.update(db, read, "\"group_id\" = ?", {7}), 2);

  const auto rows = db.select("SELECT * FROM messages ORDER BY id");
  ASSERT_EQ(rows.size(), 2);
  lw::RowReader r(rows[0], messages);
  EXPECT_EQ(r.integer(u"id"), 1);
  EXPECT_EQ(r.text(u"subject"), "x'); DROP TABLE messages; --");
  EXPECT_TRUE(r.boolean(u"is_read"));
  // This column was never set, so the text comes from the DEFAULT in the table's SQL.
  EXPECT_EQ(r.text(u"nntp_references"), "[]");
  EXPECT_EQ(r.optionalText(u"msgid_origin"), std::nullopt);
  EXPECT_EQ(r.enumName(u"security"), "insecureSession");
}

TEST(ChangeSets, UpsertInsertsOnceThenWritesOnlyThePresentEntriesIntoTheRow) {
  // `tries` has the default 0 while the first write stores 3. If an upsert replaced the whole row
  // instead of updating it, the later check would find 0.
  const TableDescriptor states("sync_states", "SyncStateRow", "SyncStatesCompanion",
                               {Column::integer("server_id"), Column::text("note").orNull(),
                                Column::integer("tries").withDefault(qint64(0)),
                                Column::text("data").withDefault(QString())},
                               {"server_id"});
  lw::SqlConnection db(":memory:");
  db.executeScript(states.createSql());
  // Gives each row as its displayed values joined by a bar, in key order, so that one comparison
  // covers the whole table. A NULL appears as the word null.
  const auto stored = [&db] {
    QStringList out;
    for (const lw::SqlRow& r : db.select("SELECT * FROM sync_states ORDER BY server_id")) {
      QStringList values;
      for (const SqlValue& v : r.values()) values << v.display();
      out << values.join(u'|');
    }
    return out;
  };
  lw::ChangeSet first = states.changeSet();
  first.set(u"server_id", 1).set(u"note", "a").set(u"tries", 3).set(u"data", "x");
  // The result is the number of rows written: 1 for a new row and 1 for an updated one, but 0 when
  // the row exists and there is nothing besides the key to write.
  EXPECT_EQ(states.upsert(db, first, {"server_id"}), 1);
  EXPECT_EQ(states.upsert(db, first.copyWith({{"server_id", 2}}), {"server_id"}), 1);

  // Same key: the present entries replace the stored ones (NULL included); an absent one stays.
  lw::ChangeSet again = states.changeSet();
  again.set(u"server_id", 1).set(u"note", SqlValue()).set(u"data", "y");
  EXPECT_EQ(states.upsert(db, again, {"server_id"}), 1);
  // Only the key: the row stays as it is.
  lw::ChangeSet keyOnly = states.changeSet();
  keyOnly.set(u"server_id", 2);
  EXPECT_EQ(states.upsert(db, keyOnly, {"server_id"}), 0);
  // In row 1 the note went from a to NULL and the data from x to y, while the absent `tries` kept
  // its 3. Row 2 was met only by the key-only upsert and still has all its first values.
  EXPECT_EQ(stored(), QStringList({"1|null|3|y", "2|a|3|x"}));

  // Refused before any SQL: a conflict column that is absent or unknown, none at all, and a row
  // that could not be inserted.
  EXPECT_THROW(states.upsert(db, first.copyWith({}).unset(u"server_id"), {"server_id"}),
               lw::ArgumentError);
  EXPECT_THROW(states.upsert(db, first, {"no_such_column"}), lw::ArgumentError);
  EXPECT_THROW(states.upsert(db, first, {}), lw::ArgumentError);
  EXPECT_THROW(states.upsert(db, again.copyWith({{"data", SqlValue()}}), {"server_id"}),
               lw::InvalidDataError);
  // A set of columns that is no key: SQLite refuses the statement.
  EXPECT_THROW(states.upsert(db, first, {"note"}), lw::SqliteError);
  // The same contents as before the refused calls, so none of them wrote a part of its row.
  EXPECT_EQ(stored(), QStringList({"1|null|3|y", "2|a|3|x"}));

  // A unique key other than the rowid serves as well.
  const TableDescriptor messages = messagesLike();
  db.executeScript(messages.createSql());
  lw::ChangeSet message = messages.changeSet();
  message.set(u"group_id", 7)
      .set(u"subject", "s")
      .set(u"from_name", "Ann")
      .set(u"to_name", "Bob")
      .set(u"security", "secure");
  // These two columns match the UNIQUE clause of the table. SQLite accepts as a conflict target
  // only columns that form a primary key or a unique index.
  const QStringList pair{"group_id", "subject"};
  messages.upsert(db, message, pair);
  // The change set has no `id`, so the existing row is found through the pair alone and only its
  // present entries are written. A single row with the new sender must remain.
  messages.upsert(db, message.copyWith({{"from_name", "Cy"}}), pair);
  const auto rows = db.select("SELECT id, from_name FROM messages");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].at(1).toText(), "Cy");
}

TEST(ChangeSets, InsertOrIgnoreKeepsTheRowAKeyAlreadyHolds) {
  const TableDescriptor messages = messagesLike();
  lw::SqlConnection db(":memory:");
  db.executeScript(messages.createSql());
  lw::ChangeSet changes = messages.changeSet();
  changes.set(u"group_id", 7)
      .set(u"subject", "hello")
      .set(u"from_name", "Ann")
      .set(u"to_name", "Bob")
      .set(u"security", "secure");
  // The result tells whether the row was stored: true for a new row, false for one that was left
  // out.
  EXPECT_TRUE(messages.insertOrIgnore(db, changes));
  // Taken after the first insert, when its statement is already cached. An equal count after the
  // second one means that the SQL text depends on the columns present and not on their values.
  const qsizetype statements = db.cachedStatementCount();
  // The same (group_id, subject): left out, the first row kept, the same statement reused.
  EXPECT_FALSE(messages.insertOrIgnore(db, changes.copyWith({{"from_name", "Cy"}})));
  EXPECT_EQ(db.cachedStatementCount(), statements);
  EXPECT_TRUE(messages.insertOrIgnore(db, changes.copyWith({{"subject", "again"}})));
  const auto rows = db.select("SELECT subject, from_name FROM messages ORDER BY id");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].at(1).toText(), "Ann");
  EXPECT_EQ(rows[1].at(0).toText(), "again");
  // Validation still refuses before any SQL; SQLite leaves out a row its CHECK refuses.
  EXPECT_THROW(messages.insertOrIgnore(db, changes.copyWith({{"from_name", SqlValue()}})),
               lw::InvalidDataError);
  // The subject is new, so no key conflict is involved here: the row is left out only because 2
  // breaks the CHECK on `is_read`. A caller can't take false to mean that the key already exists.
  EXPECT_FALSE(messages.insertOrIgnore(db, changes.copyWith({{"subject", "x"}, {"is_read", 2}})));
  EXPECT_EQ(db.select("SELECT id FROM messages").size(), 2);
}

TEST(ChangeSets, TextFormShowsEveryEntryInColumnOrder) {
  const TableDescriptor table(
      "flag_ops", "FlagOpRow", "FlagOpsCompanion",
      {Column::integer("id").autoIncrementKey(), Column::text("op"),
       Column::boolean("done").withDefault(false),
       Column::enumeration("kind", "FlagKind", {"seen"}), Column::text("note").orNull()});
  lw::ChangeSet c = table.changeSet();
  c.set(u"op", "add").set(u"done", true).set(u"kind", "seen").set(u"note", SqlValue());
  // An absent column and one set to NULL must look different: `id` was never set and shows
  // <absent>, while `note` was set to NULL and shows null. An enumeration value carries its type
  // name in front.
  EXPECT_EQ(c.toString(),
            "FlagOpsCompanion(id: <absent>, op: add, done: true, kind: FlagKind.seen, note: null)");
}

TEST(RowReading, BooleansEnumerationsNullsAndPrefixes) {
  const TableDescriptor messages = messagesLike();
  const QStringList names{"id",      "group_id", "subject",         "from_name",
                          "to_name", "is_read",  "nntp_references", "msgid_origin",
                          "raw",     "security", "arrived_at"};
  // Builds a full row in the order of `names`, where only the three values under test vary. The
  // subject comes last and has a default, because just one case needs to make it NULL.
  auto make = [&](SqlValue isRead, SqlValue security, SqlValue subject = "s") {
    return row(names, {1, 2, subject, "a", "b", isRead, "[]", SqlValue(), QByteArray("\x01\x02"),
                       security, 0});
  };
  // Reading is wider than writing: the CHECK of the table admits only 0 and 1, yet a stored 2, -1
  // or 255 reads as true instead of failing.
  for (qint64 v : {1LL, 2LL, -1LL, 255LL})
    EXPECT_TRUE(lw::RowReader(make(v, "secure"), messages).boolean(u"is_read")) << v;
  EXPECT_FALSE(lw::RowReader(make(0, "secure"), messages).boolean(u"is_read"));

  // Enumeration names are compared exactly.
  EXPECT_EQ(lw::RowReader(make(0, "unknown"), messages).enumName(u"security"), "unknown");
  for (const char* bad : {"Secure", "insecuresession", "", "secure "}) {
    try {
      lw::RowReader(make(0, bad), messages).enumName(u"security");
      FAIL() << bad;
    } catch (const lw::RowReadError& e) {
      // The message quotes the stored text as it is, so the trailing space of the last case stays
      // visible between the quotes.
      EXPECT_EQ(e.message(), QString("\"%1\" is not a value of SessionSecurity").arg(bad));
    }
  }
  // A NULL or missing NOT NULL column fails the read.
  try {
    lw::RowReader(make(0, "secure", SqlValue()), messages).text(u"subject");
    FAIL();
  } catch (const lw::RowReadError& e) {
    EXPECT_EQ(e.message(), "The column \"subject\" of MessageRow is NULL");
  }
  // A column missing from the result gets another message than a NULL in it, which separates a
  // query that did not select the column from bad data in the row.
  try {
    lw::RowReader(row({"id"}, {1}), messages).text(u"subject");
    FAIL();
  } catch (const lw::RowReadError& e) {
    EXPECT_EQ(e.message(), "The result has no column \"subject\" for MessageRow");
  }
  // The text "1" is not converted to a number: a boolean column must hold an integer.
  EXPECT_THROW(lw::RowReader(make("1", "secure"), messages).boolean(u"is_read"), lw::TypeError);
  EXPECT_EQ(lw::RowReader(make(0, "secure"), messages).optionalBlob(u"raw"),
            QByteArray("\x01\x02"));

  // Joins read columns under a prefix.
  const auto joined = row({"m.id", "m.subject", "g.id"}, {5, "joined", 9});
  // The prefix and a dot are put before the column name, so `id` is looked up as m.id and gives 5,
  // not the 9 of g.id.
  EXPECT_EQ(lw::RowReader(joined, messages, "m").integer(u"id"), 5);
  EXPECT_EQ(lw::RowReader(joined, messages, "m").text(u"subject"), "joined");
}

TEST(Aliases, NameQualifiesColumnsAndDecidesSameness) {
  const TableDescriptor messages = messagesLike();
  const TableDescriptor excluded = messages.aliased("excluded");
  EXPECT_EQ(excluded.name(), "excluded");
  // An alias has two names: name() is what qualifies columns, and sqlName() stays the real table,
  // which fromSql needs before AS. `excluded` is also the name SQLite gives to the row an upsert
  // tried to insert, so the qualified form can refer to its values.
  EXPECT_EQ(excluded.sqlName(), "messages");
  EXPECT_EQ(excluded.fromSql(), R"("messages" AS "excluded")");
  EXPECT_EQ(excluded.qualified(u"is_read"), R"("excluded"."is_read")");
  EXPECT_EQ(messages.qualified(u"id"), R"("messages"."id")");
  // Two aliases of one declaration are equal when their names are, even if they were made by
  // separate calls. Identical columns are not enough, as the last check shows for two calls of
  // messagesLike.
  EXPECT_TRUE(messages.aliased("excluded") == excluded);
  EXPECT_FALSE(messages == excluded);
  EXPECT_FALSE(messagesLike() == messages) << "another declaration is another table";
}

TEST(RowText, FieldsNullsEnumsAndBytes) {
  const std::optional<QString> none;
  EXPECT_EQ(lw::RowText("MessagesFt")
                .add(u"subject", none)
                .add(u"sender", none)
                .add(u"recipient", none)
                .add(u"body", none)
                .finish(),
            "MessagesFt(subject: null, sender: null, recipient: null, body: null)");
  // Bytes are written as unsigned numbers, so \xff gives 255 and not -1, whatever the sign of char
  // on the platform.
  EXPECT_EQ(lw::RowText("GroupRow")
                .add(u"id", qint64(3))
                .addEnum(u"kind", u"GroupKind", u"sent")
                .add(u"subscribed", true)
                .add(u"raw", QByteArray("\x01\xff"))
                .finish(),
            "GroupRow(id: 3, kind: GroupKind.sent, subscribed: true, raw: [1, 255])");
}

TEST(RowJson, FieldNamesInOrderWithNullsEnumsAndBytes) {
  lw::RowJson json;
  // The enumeration is written as its bare name, without the type name that RowText puts in front.
  // The length 2 is given for the bytes because the literal begins with a zero byte, at which a
  // plain C string would end.
  json.add(u"id", qint64(3))
      .add(u"name", QString("Ünïcode"))
      .addEnum(u"kind", u"badMail")
      .add(u"isRead", false)
      .add(u"note", std::optional<QString>())
      .add(u"raw", QByteArray("\x00\x80", 2));
  EXPECT_EQ(
      lw::writeJson(json.json()),
      R"({"id":3,"name":"Ünïcode","kind":"badMail","isRead":false,"note":null,"raw":[0,128]})");
}

TEST(Converters, MillisecondsFloorAndRange) {
  // QDateTime compares moments, not time zones, so the local time returned here equals the UTC
  // value. The next check is needed to see that the result really is in local time.
  EXPECT_EQ(lw::dateTimeFromMillis(0), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(lw::dateTimeFromMillis(0).timeSpec(), Qt::LocalTime);
  EXPECT_EQ(lw::dateTimeToMillisOrNull(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), 0);
  EXPECT_EQ(lw::dateTimeToMillisOrNull(std::nullopt), std::nullopt);
  // An invalid QDateTime counts as no value, the same as nullopt, instead of being turned into
  // some number.
  EXPECT_EQ(lw::dateTimeToMillisOrNull(QDateTime()), std::nullopt);
  EXPECT_EQ(lw::dateTimeFromMillisOrNull(std::nullopt), std::nullopt);
  EXPECT_EQ(lw::dateTimeToMillisOrNull(lw::dateTimeFromMillisOrNull(1734220800123LL)),
            1734220800123LL);

  // Division rounds down, also below zero: -500 microseconds give -1 where plain integer division
  // would give 0, and -1001 give -2. Moments before 1970 thus fall into the millisecond that
  // contains them.
  const std::pair<qint64, qint64> floors[] = {{-500, -1}, {-1, -1}, {-1000, -1}, {-1001, -2},
                                              {0, 0},     {999, 0}, {1000, 1},   {1500, 1}};
  for (const auto& [micros, millis] : floors)
    EXPECT_EQ(lw::millisFromMicros(micros), millis) << micros;

  // The limit itself is still accepted on both sides, and one millisecond beyond it throws. The
  // variant for optional values keeps the same range and does not turn an excessive value into
  // nullopt.
  const qint64 limit = 8'640'000'000'000'000LL;
  EXPECT_NO_THROW(lw::dateTimeFromMillis(limit));
  EXPECT_NO_THROW(lw::dateTimeFromMillis(-limit));
  EXPECT_THROW(lw::dateTimeFromMillis(limit + 1), lw::RangeError);
  EXPECT_THROW(lw::dateTimeFromMillis(-limit - 1), lw::RangeError);
  EXPECT_THROW(lw::dateTimeFromMillisOrNull(limit + 1), lw::RangeError);
}

TEST(Converters, JsonListsStrictTextsLenientIntegers) {
  EXPECT_EQ(lw::stringListFromJson(u"[]"), QStringList());
  // The escape reaches the parser as written in the source text and has to come out as the letter
  // é.
  EXPECT_EQ(lw::stringListFromJson(u"[\"a\", \"b\\u00e9\"]"), QStringList({"a", "bé"}));
  // One element that is not a string fails the whole list. A wrong shape throws TypeError and text
  // that is not complete JSON throws FormatError, so callers can tell the two apart.
  EXPECT_THROW(lw::stringListFromJson(u"[\"a\", null]"), lw::TypeError);
  EXPECT_THROW(lw::stringListFromJson(u"{\"a\": \"b\"}"), lw::TypeError);
  EXPECT_THROW(lw::stringListFromJson(u"\"a\""), lw::TypeError);
  EXPECT_THROW(lw::stringListFromJson(u"[\"a\""), lw::FormatError);

  // Elements that are not integers are dropped and the rest is kept. The written form counts: 3.0
  // and 1e2 are dropped although their values are whole. The largest qint64 is kept, while
  // 18446744073709551615 does not fit and is dropped. A value that is no array gives an empty
  // list.
  const std::pair<const char16_t*, QList<qint64>> ints[] = {
      {u"[1,\"2\",2.5,null,4]", {1, 4}},
      {u"[1, \"2\", 3.0, 4]", {1, 4}},
      {u"[-3, 1e2, true, [5], 9223372036854775807]", {-3, 9223372036854775807LL}},
      {u"[18446744073709551615]", {}},
      {u"{\"zones\": [1]}", {}},
      {u"7", {}},
      {u"[]", {}},
  };
  for (const auto& [json, expected] : ints)
    EXPECT_EQ(lw::intListFromJson(json), expected) << QString::fromUtf16(json).toStdString();
  // The leniency ends at the syntax: a cut-off array throws and does not give the numbers read so
  // far.
  EXPECT_THROW(lw::intListFromJson(u"[1,"), lw::FormatError);

  EXPECT_EQ(lw::stringListToJson({}), "[]");
  EXPECT_EQ(lw::stringListToJson({"a", "b \"c\""}), R"(["a","b \"c\""])");
  EXPECT_EQ(lw::intListToJson({}), "[]");
  EXPECT_EQ(lw::intListToJson({1, -2, 3}), "[1,-2,3]");
}

// Readers guess that the next column follows the last one; a result with a repeated name (a join
// without prefixes) must still give the first column of that name, in any reading order.
TEST(RowReading, ColumnGuessNeverPicksALaterColumnOfTheSameName) {
  const lw::SqlRow repeated =
      row({"id", "name", "id"}, {SqlValue(qint64(1)), SqlValue(QString("a")), SqlValue(qint64(2))});
  // The hint passes from one lookup to the next. After `name` at index 1 the guess is index 2,
  // which is also called id and holds 2, so the last lookup must check for an earlier column of
  // that name and return 1.
  qsizetype hint = 0;
  EXPECT_EQ(repeated.find(u"id", hint)->toInteger(), 1);
  EXPECT_EQ(repeated.find(u"name", hint)->toText(), "a");
  EXPECT_EQ(repeated.find(u"id", hint)->toInteger(), 1);

  const lw::SqlRow plain =
      row({"a", "b", "c"}, {SqlValue(qint64(1)), SqlValue(qint64(2)), SqlValue(qint64(3))});
  // Reset for the new row. The order c, a, b makes guesses miss, and the unknown x must give a
  // null pointer without spoiling the lookup that follows it.
  hint = 0;
  EXPECT_EQ(plain.find(u"c", hint)->toInteger(), 3);
  EXPECT_EQ(plain.find(u"a", hint)->toInteger(), 1);
  EXPECT_EQ(plain.find(u"b", hint)->toInteger(), 2);
  EXPECT_EQ(plain.find(u"x", hint), nullptr);
  EXPECT_EQ(plain.find(u"c", hint)->toInteger(), 3);
}

namespace conventions_test_detail {

// Rows of several column sets, written by insertAll or insertEach.
void insertsEveryRowInOrder(bool each) {
  const TableDescriptor messages = messagesLike();
  lw::SqlConnection db(":memory:");
  db.executeScript(messages.createSql());
  // 173 rows (one statement of each size and more) in runs that give different columns: a run
  // with msgid_origin, one without, one with arrived_at, and single rows in between.
  QList<lw::ChangeSet> rows;
  QStringList expected;
  for (int i = 0; i < 173; ++i) {
    lw::ChangeSet r = messages.changeSet();
    r.set(u"group_id", 1)
        .set(u"subject", QString::number(i))
        .set(u"from_name", "a")
        .set(u"to_name", "b")
        .set(u"security", "secure");
    // What the two optional columns read back as when a row leaves them out: NULL for the origin
    // and the default 0 for the arrival.
    QString origin = "null";
    QString arrived = "0";
    // Rows 0 to 39 have an origin, and so do the single rows 57, 107 and 157, which interrupt the
    // runs around them. From 100 on, the others have an arrival instead. Rows 40 to 99 except 57
    // have neither, which makes three column sets.
    if (i < 40 || i % 50 == 7) {
      r.set(u"msgid_origin", QString("o%1").arg(i));
      origin = QString("o%1").arg(i);
    } else if (i >= 100) {
      r.set(u"arrived_at", qint64(i));
      arrived = QString::number(i);
    }
    rows << r;
    expected << QString("%1|%2|%3").arg(QString::number(i), origin, arrived);
  }
  if (each)
    messages.insertEach(db, QList<lw::ChangeSet>(rows));
  else
    messages.insertAll(db, rows);
  QStringList stored;
  for (const lw::SqlRow& r :
       db.select("SELECT subject, msgid_origin, arrived_at FROM messages ORDER BY id"))
    stored << QString("%1|%2|%3").arg(r.at(0).display(), r.at(1).display(), r.at(2).display());
  // The ids follow the order of insertion, so equal lists mean that rows were not regrouped by
  // column set on the way in.
  EXPECT_EQ(stored, expected);
  // One statement per column set (three of them, and the SELECT) for insertEach.
  EXPECT_LE(db.cachedStatementCount(), each ? 4 : 16);

  // One row that fails validation refuses the whole batch before any SQL.
  QList<lw::ChangeSet> bad = rows.mid(0, 3);
  // New subjects keep these rows clear of the unique key, so the missing `from_name` of the third
  // row is the only thing wrong with the batch.
  for (auto& r : bad) r.set(u"subject", r.entry(u"subject")->display() + "-again");
  bad[2].unset(u"from_name");
  if (each)
    EXPECT_THROW(messages.insertEach(db, std::move(bad)), lw::InvalidDataError);
  else
    EXPECT_THROW(messages.insertAll(db, bad), lw::InvalidDataError);
  // The first two rows of the refused batch were valid, and still neither was stored.
  EXPECT_EQ(db.select("SELECT id FROM messages").size(), 173);
}

}  // namespace conventions_test_detail

// insertAll in statements of many rows, insertEach in single-row ones.
TEST(ChangeSets, InsertAllAndInsertEachWriteEveryRowInOrderAcrossColumnSetsAndChunks) {
  for (const bool each : {false, true}) {
    SCOPED_TRACE(each ? "insertEach" : "insertAll");
    insertsEveryRowInOrder(each);
  }
}

TEST(ChangeSets, InsertAllOrIgnoreLeavesOutWhatInsertOrIgnoreLeavesOutRowByRow) {
  const TableDescriptor keys(
      "keys", "KeyRow", "KeysCompanion",
      {Column::integer("server_id"), Column::text("key"), Column::integer("stamp").orNull()},
      {"server_id", "key"});
  // Keys already stored, keys repeated inside one statement and across statements (150 rows:
  // statements of 128, 8, 8 and single rows), and rows without the optional column in between.
  QList<lw::ChangeSet> rows;
  for (int i = 0; i < 150; ++i) {
    lw::ChangeSet r = keys.changeSet();
    // The pair of server and key repeats only after 122 rows, as 2 and 61 share no factor. Row 122
    // gives server 0 and k0 (854 is 14 * 61), the same as row 0, so the last 28 rows repeat the
    // first 28.
    r.set(u"server_id", qint64(i % 2)).set(u"key", QString("k%1").arg((i * 7) % 61));
    if (i % 5 != 0) r.set(u"stamp", qint64(i));
    rows << r;
  }
  // Runs the batch on a fresh database that already holds two of its keys: row 2 meets (0, k14)
  // and row 105 meets (1, k3). The negative stamps show whether the stored rows were kept, and
  // rowid order shows which rows went in first.
  const auto stored = [&keys](bool together, const QList<lw::ChangeSet>& batch) {
    lw::SqlConnection db(":memory:");
    db.executeScript(keys.createSql());
    db.execute("INSERT INTO keys (server_id, key, stamp) VALUES (0, 'k14', -1), (1, 'k3', -2)");
    if (together)
      keys.insertAllOrIgnore(db, batch);
    else
      for (const lw::ChangeSet& r : batch) keys.insertOrIgnore(db, r);
    QStringList out;
    for (const lw::SqlRow& r : db.select("SELECT server_id, key, stamp FROM keys ORDER BY rowid"))
      out << QString("%1|%2|%3").arg(r.at(0).display(), r.at(1).display(), r.at(2).display());
    return out;
  };
  // Inserting row by row serves as the reference, so the batch has to agree on which of several
  // equal keys wins as well as on the order.
  const QStringList oneByOne = stored(false, rows);
  EXPECT_EQ(oneByOne.size(), 2 + 122 - 2);  // 61 keys for each server, two of them there before
  EXPECT_EQ(stored(true, rows), oneByOne);
}

TEST(ChangeSets, InsertAllCopiedOrTakenStoresTheSameRowsAtEveryStatementSize) {
  // 1,200 rows of 7 columns: a statement of 1,024 rows where SQLite's parameter limit allows it,
  // else statements of 128; the rows alternate between present and null values of every kind.
  const TableDescriptor messages = messagesLike();
  QList<lw::ChangeSet> rows;
  QStringList expected;
  for (int i = 0; i < 1200; ++i) {
    lw::ChangeSet r = messages.changeSet();
    // A sender built from a null QString is still a text, so it passes NOT NULL as an empty one.
    // `raw` is NULL for every fifth row and otherwise i % 9 bytes long: row 9 has empty bytes, row
    // 5 has NULL.
    r.set(u"group_id", 1 + i % 7)
        .set(u"subject", QString("s%1").arg(i))
        .set(u"from_name", i % 3 ? QString("f%1").arg(i) : QString())
        .set(u"to_name", "b")
        .set(u"security", "secure")
        .set(u"msgid_origin", i % 2 ? SqlValue(QString("o%1").arg(i)) : SqlValue())
        .set(u"raw", i % 5 ? SqlValue(QByteArray(i % 9, char(i))) : SqlValue());
    expected << QString("%1|%2|%3|%4")
                    .arg(r.entry(u"subject")->display(), r.entry(u"from_name")->display(),
                         r.entry(u"msgid_origin")->display(), r.entry(u"raw")->display());
    rows << r;
  }
  struct Case {
    bool taken;
    int parameterLimit;  // 0: SQLite's own; 5,000 is below 1,024 rows of 7 values
  };
  for (const Case& c : {Case{false, 0}, Case{true, 0}, Case{false, 5000}, Case{true, 5000}}) {
    SCOPED_TRACE(testing::Message() << "taken " << c.taken << ", limit " << c.parameterLimit);
    lw::SqlConnection db(":memory:");
    db.executeScript(messages.createSql());
    // Must come before the insert, which has to fit its statements to the limit. At 5,000
    // parameters, 1,024 rows of 7 values (7,168) are too many, while 128 rows (896) fit.
    if (c.parameterLimit)
      sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, c.parameterLimit);
    // Each case gets its own list, because a taken one is moved from. `rows` itself must stay
    // whole for the next case.
    QList<lw::ChangeSet> input = rows;
    if (c.taken) {
      messages.insertAll(db, std::move(input));
    } else {
      messages.insertAll(db, input);
      EXPECT_EQ(input.first().entry(u"subject")->toText(), "s0");  // copied: left as it was
    }
    QStringList stored;
    for (const lw::SqlRow& r :
         db.select("SELECT subject, from_name, msgid_origin, raw FROM messages ORDER BY id"))
      stored << QString("%1|%2|%3|%4")
                    .arg(r.at(0).display(), r.at(1).display(), r.at(2).display(),
                         r.at(3).display());
    EXPECT_EQ(stored, expected);
    // One text per statement size: 1024 (or 128), 128, 32 and 8 rows, and the SELECT.
    EXPECT_LE(db.cachedStatementCount(), 5);
  }
}

TEST(ChangeSets, EveryWriteStoresTextsAsTheirUtf8AndBytesAsTheyAre) {
  // What is stored for each kind of value, by every path that binds values: a single insert, a
  // batch copied, a batch taken, and plain SQL. Texts are stored as UTF-8 (a lone surrogate as
  // "?", as Qt converts it), NULs inside texts and bytes are kept, empty stays apart from null.
  struct Case {
    const char* name;
    SqlValue value;
    const char* type;
    const char* hex;
  };
  // The hex of NULL, of an empty text and of empty bytes is the same empty string, so only the
  // type tells these three apart. Lengths are given where the value contains a zero, which would
  // otherwise end it early.
  const QList<Case> cases{
      {"empty text", SqlValue(QString("")), "text", ""},
      {"null", SqlValue(), "null", ""},
      {"latin", SqlValue(QString::fromUtf8("\xC3\xAB")), "text", "C3AB"},
      {"non-BMP", SqlValue(QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9D\x84\x9E")), "text",
       "F09F9880F09D849E"},
      {"NUL inside", SqlValue(QString::fromUtf16(u"a\0b", 3)), "text", "610062"},
      {"lone high surrogate", SqlValue(QString(QChar(0xD800)) + u'x'), "text", "3F78"},
      {"lone low surrogate", SqlValue(u'x' + QString(QChar(0xDC00))), "text", "783F"},
      {"empty bytes", SqlValue(QByteArray("")), "blob", ""},
      {"bytes with NULs", SqlValue(QByteArray("\0\xff\0", 3)), "blob", "00FF00"},
  };
  // The TEXT column does not change the byte cases: SQLite's text affinity converts numbers but
  // leaves a BLOB as it is.
  const TableDescriptor values("vals", "ValRow", "ValsCompanion",
                               {Column::integer("id"), Column::text("v").orNull()}, {"id"});
  lw::SqlConnection db(":memory:");
  db.executeScript(values.createSql());
  // Ids 100 + i (insert), 200 + i (batch copied), 300 + i (batch taken), 400 + i (plain SQL).
  QList<lw::ChangeSet> copied, taken;
  // The hundreds of an id tell the path and the rest tells the case, so id 203 is case 3 written
  // by the copied batch. This holds for up to 100 cases.
  for (qsizetype i = 0; i < cases.size(); ++i) {
    values.insert(db, values.changeSet().set(u"id", 100 + i).set(u"v", cases[i].value));
    copied << values.changeSet().set(u"id", 200 + i).set(u"v", cases[i].value);
    taken << values.changeSet().set(u"id", 300 + i).set(u"v", cases[i].value);
    db.execute("INSERT INTO vals (id, v) VALUES (?, ?)", {400 + i, cases[i].value});
  }
  values.insertAll(db, copied);
  values.insertAll(db, std::move(taken));
  const QList<lw::SqlRow> stored = db.select("SELECT id, typeof(v), hex(v) FROM vals ORDER BY id");
  ASSERT_EQ(stored.size(), 4 * cases.size());
  for (const lw::SqlRow& r : stored) {
    const qint64 id = r.at(0).toInteger();
    const Case& c = cases[id % 100];
    EXPECT_EQ(r.at(1).toText(), c.type) << c.name << ", id " << id;
    EXPECT_EQ(r.at(2).toText(), c.hex) << c.name << ", id " << id;
  }
  // Each value found again through a parameter: the same bytes bound in a query.
  for (const Case& c : cases) {
    // A comparison with NULL is never true in SQL, so the null case could not be found this way.
    if (c.value.isNull()) continue;
    // Four hits are one from each path. No two cases share both type and bytes, and SQLite does
    // not treat an empty text as equal to empty bytes, so no other case adds to the count.
    EXPECT_EQ(db.select("SELECT count(*) FROM vals WHERE v = ?", {c.value}).at(0).at(0), 4)
        << c.name;
  }
}
