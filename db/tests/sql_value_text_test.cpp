// A text value in its two forms, a QString and its UTF-8 bytes made ahead (encodedText,
// fromUtf8Text): both read alike, compare equal, bind the same bytes as TEXT and come back as the
// same text, and a change set's texts turn into the second form with nothing else changed.
#include <QByteArray>
#include <QList>
#include <QString>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <variant>

#include "db/sql_connection.h"
#include "db/sql_value.h"
#include "db/table.h"
#include "testing/qt_printers.h"

using lw::SqlConnection;
using lw::SqlValue;

namespace sql_value_text_test_detail {

struct TextCase {
  const char* name;
  QString text;
};

QList<TextCase> textCases() {
  QString mixed;
  for (int i = 0; i < 4000; ++i) mixed += QStringLiteral("line %1: Ёлка, naïve, 😀\n").arg(i);
  return {
      {"empty", QString()},
      {"ascii", QStringLiteral("plain ASCII, 0123 ~!@#")},
      {"latin", QStringLiteral("Grüße aus Köln")},
      {"cyrillic", QStringLiteral("Привет, мир: ёж")},
      {"astral", QStringLiteral("😀 outside the basic plane 𝄞")},
      {"controls", QStringLiteral("tab\there\r\nCRLF and \x01")},
      {"embedded zero", QString::fromUtf16(u"a\0b\0", 4)},
      {"long", mixed},
  };
}

bool holdsUtf8(const SqlValue& value) {
  return std::holds_alternative<SqlValue::Utf8Text>(value.storage());
}

// What the one-column table `t` holds in the row `id`: its type, its bytes and its text.
struct Stored {
  QString type;
  QString hex;
  SqlValue value;
  bool operator==(const Stored& other) const = default;
};

Stored stored(SqlConnection& c, qint64 id) {
  const auto row =
      c.selectOne(QStringLiteral("SELECT typeof(v), hex(v), v FROM t WHERE id = ?"), {id});
  return {row->at(0).toText(), row->at(1).toText(), row->at(2)};
}

}  // namespace sql_value_text_test_detail

using namespace sql_value_text_test_detail;

TEST(SqlValueText, BothFormsReadAndCompareAlike) {
  for (const TextCase& c : textCases()) {
    SCOPED_TRACE(c.name);
    const SqlValue text(c.text);
    const SqlValue encoded = text.encodedText();
    const SqlValue fromBytes = SqlValue::fromUtf8Text(c.text.toUtf8());
    ASSERT_TRUE(holdsUtf8(encoded));
    for (const SqlValue* v : {&encoded, &fromBytes}) {
      EXPECT_TRUE(v->isText());
      EXPECT_FALSE(v->isBlob());
      EXPECT_FALSE(v->isNull());
      EXPECT_EQ(v->kindName(), QStringLiteral("TEXT"));
      EXPECT_EQ(v->toText(), c.text);
      EXPECT_EQ(v->display(), c.text);
      EXPECT_THROW(v->toBlob(), lw::TypeError);
      EXPECT_EQ(*v, text);
      EXPECT_EQ(text, *v);
      EXPECT_FALSE(*v == SqlValue(c.text + u'x'));
      EXPECT_FALSE(SqlValue(c.text + u'x') == *v);
      // The same bytes as a BLOB are another value.
      EXPECT_FALSE(*v == SqlValue(c.text.toUtf8()));
    }
    EXPECT_EQ(encoded, fromBytes);
    EXPECT_FALSE(encoded == SqlValue::fromUtf8Text(c.text.toUtf8() + "x"));
    // Encoding again changes nothing; other kinds stay as they are.
    EXPECT_EQ(encoded.encodedText().storage(), encoded.storage());
  }
  for (const SqlValue& other : {SqlValue(), SqlValue(qint64(1)), SqlValue(1.5),
                                SqlValue(QByteArray("1")), SqlValue(QByteArray())}) {
    SCOPED_TRACE(other.kindName().toStdString());
    EXPECT_EQ(other.encodedText().storage(), other.storage());
    EXPECT_FALSE(other == SqlValue::fromUtf8Text("1"));
    EXPECT_FALSE(SqlValue::fromUtf8Text("1") == other);
  }
  EXPECT_FALSE(SqlValue::fromUtf8Text(QByteArray()) == SqlValue());
  EXPECT_FALSE(SqlValue::fromUtf8Text(QByteArray()) == SqlValue(QByteArray()));
}

TEST(SqlValueText, BothFormsBindTheSameBytesAsTextAndReadBackTheText) {
  SqlConnection c(QStringLiteral(":memory:"));
  c.executeScript(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"));
  c.registerScalarFunction(QStringLiteral("encoded"), 1, SQLITE_UTF8,
                           [](const QList<SqlValue>& args) { return args[0].encodedText(); });
  qint64 id = 0;
  for (const TextCase& tc : textCases()) {
    SCOPED_TRACE(tc.name);
    const QString wantHex = QString::fromLatin1(tc.text.toUtf8().toHex().toUpper());
    const qint64 plain = ++id;
    const qint64 encoded = ++id;
    c.execute(QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"), {plain, SqlValue(tc.text)});
    c.execute(QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"),
              {encoded, SqlValue(tc.text).encodedText()});
    const Stored want{QStringLiteral("text"), wantHex, SqlValue(tc.text)};
    EXPECT_EQ(stored(c, plain), want);
    EXPECT_EQ(stored(c, encoded), want);
    EXPECT_EQ(stored(c, encoded).value.toText(), tc.text);
    // A function's result in that form is the same text.
    const auto row = c.selectOne(QStringLiteral("SELECT typeof(encoded(?)), encoded(?) = ?"),
                                 {SqlValue(tc.text), SqlValue(tc.text), SqlValue(tc.text)});
    EXPECT_EQ(row->at(0).toText(), QStringLiteral("text"));
    EXPECT_EQ(row->at(1).toInteger(), 1);
  }
  // A text that UTF-8 cannot carry (a lone surrogate) is stored as the same bytes either way.
  const QString lone = QStringLiteral("x") + QChar(0xD800) + u'y';
  c.execute(QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"), {++id, SqlValue(lone)});
  c.execute(QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"),
            {++id, SqlValue(lone).encodedText()});
  EXPECT_EQ(stored(c, id - 1), stored(c, id));
}

// Bytes the array does not own end without a zero byte: SQLite reads the value's length, never
// past it, also where it needs the text as a C string.
TEST(SqlValueText, BytesOfARawArrayBindOnlyTheirLength) {
  SqlConnection c(QStringLiteral(":memory:"));
  static const char buffer[] = "abcXYZ";
  const SqlValue raw = SqlValue::fromUtf8Text(QByteArray::fromRawData(buffer, 3));
  const auto row =
      c.selectOne(QStringLiteral("SELECT printf('%s', ?), length(?), upper(?)"), {raw, raw, raw});
  EXPECT_EQ(row->at(0).toText(), QStringLiteral("abc"));
  EXPECT_EQ(row->at(1).toInteger(), 3);
  EXPECT_EQ(row->at(2).toText(), QStringLiteral("ABC"));
}

TEST(SqlValueText, AChangeSetEncodesItsTextsAndKeepsEverythingElse) {
  const lw::TableDescriptor table(
      QStringLiteral("notes"), QStringLiteral("NoteRow"), QStringLiteral("NotesCompanion"),
      {lw::Column::integer(QStringLiteral("id")).autoIncrementKey(),
       lw::Column::text(QStringLiteral("title")), lw::Column::text(QStringLiteral("note")).orNull(),
       lw::Column::blob(QStringLiteral("data")), lw::Column::integer(QStringLiteral("size")),
       lw::Column::text(QStringLiteral("tag")).orNull()});
  lw::ChangeSet changes = table.changeSet();
  changes.set(u"title", QStringLiteral("Ёлка 😀"))
      .set(u"note", SqlValue())
      .set(u"data", QByteArray("\x00\xff", 2))
      .set(u"size", qint64(2));
  const lw::ChangeSet before = changes;
  changes.encodeTexts();
  EXPECT_TRUE(holdsUtf8(*changes.entry(u"title")));
  EXPECT_EQ(changes.entries(), before.entries());
  EXPECT_EQ(changes.toString(), before.toString());
  EXPECT_FALSE(changes.isPresent(u"tag"));
  EXPECT_TRUE(std::holds_alternative<QByteArray>(changes.entry(u"data")->storage()));

  SqlConnection c(QStringLiteral(":memory:"));
  c.executeScript(table.createSql());
  const qint64 id = table.insert(c, changes);
  const auto row = c.selectOne(
      QStringLiteral(
          "SELECT typeof(title), title, note IS NULL, hex(data) FROM notes WHERE id = ?"),
      {id});
  EXPECT_EQ(row->at(0).toText(), QStringLiteral("text"));
  EXPECT_EQ(row->at(1).toText(), QStringLiteral("Ёлка 😀"));
  EXPECT_EQ(row->at(2).toInteger(), 1);
  EXPECT_EQ(row->at(3).toText(), QStringLiteral("00FF"));
}
