// Text indexed as the search normalisation stores it in a contentless FTS5 table is found by the
// match query built from what the user types.
#include <gtest/gtest.h>

#include "core/search/search_text.h"
#include "db/rows/messages_row.h"
#include "db/sql_connection.h"
#include "testing/qt_printers.h"

namespace full_text_test_detail {

// A query that `ftsMatchQuery` declines to build gives no hits, so an empty list means either no
// match or no query. Rowids come sorted, which lets a result be compared with a plain list.
QList<qint64> hits(lw::SqlConnection& db, const QString& typed) {
  QList<qint64> out;
  const auto query = lw::ftsMatchQuery(typed);
  if (!query) return out;
  for (const lw::SqlRow& r : db.select(
           "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? ORDER BY rowid", {*query}))
    out << r.at(0).toInteger();
  return out;
}

}  // namespace full_text_test_detail

TEST(FullText, IndexTextIsFoundByTheTypedQuery) {
  lw::SqlConnection db(":memory:");
  // `contentless_delete=1` is what lets the DELETE at the end work on a table that keeps no text.
  // With `remove_diacritics 0` the tokenizer leaves accents alone, so "елки" finding "ёлки" below
  // is the work of the normalisation.
  db.executeScript(
      "CREATE VIRTUAL TABLE IF NOT EXISTS \"messages_fts\" USING fts5(subject, sender, recipient, "
      "body, content='', contentless_delete=1, tokenize='unicode61 remove_diacritics 0')");
  const QString insert =
      "INSERT INTO messages_fts (rowid, subject, sender, recipient, body) VALUES (?, ?, ?, ?, ?)";
  auto index = [&](qint64 id, const QString& subject, const QString& body) {
    db.insert(insert, {id, lw::searchIndexText(subject), lw::searchIndexText("Ann 2:5020/1"),
                       lw::searchIndexText("All"), lw::searchIndexText(body)});
  };
  index(1, "Поездка в İstanbul", "Фотографии ёлки");
  index(2, "Hовости", "Latin H before Cyrillic letters");
  index(3, "Café", "nothing else");

  using full_text_test_detail::hits;
  EXPECT_EQ(hits(db, "İstanbul"), QList<qint64>({1})) << "typed exactly as stored";
  EXPECT_EQ(hits(db, "елки"), QList<qint64>({1}));
  EXPECT_EQ(hits(db, "ЁЛКИ"), QList<qint64>({1}));
  // Row 2 was stored with a Latin H and this query is typed in Cyrillic only, so both spellings
  // have to normalise to the same token.
  EXPECT_EQ(hits(db, "новости"), QList<qint64>({2})) << "the respelled lookalike";
  EXPECT_EQ(hits(db, "Hовости"), QList<qint64>({2}));
  EXPECT_EQ(hits(db, "café"), QList<qint64>({3}));
  EXPECT_EQ(hits(db, "cafe"), QList<qint64>()) << "diacritics are kept";
  // "поезд" begins a word of row 1's subject and "фото" a word of its body: all terms must match,
  // but in whichever column. The next query finds nothing, as row 1 lacks "nothing" and row 3
  // lacks "поезд".
  EXPECT_EQ(hits(db, "поезд фото"), QList<qint64>({1})) << "every term as a prefix";
  EXPECT_EQ(hits(db, "поезд nothing"), QList<qint64>());
  EXPECT_EQ(hits(db, "ann"), QList<qint64>({1, 2, 3}));

  // Contentless: the columns read back as NULL.
  const auto row = db.selectOne("SELECT * FROM messages_fts WHERE rowid = 1");
  ASSERT_TRUE(row);
  EXPECT_EQ(lw::MessagesFt::fromRow(*row), lw::MessagesFt());
  db.execute("DELETE FROM messages_fts WHERE rowid = ?", {1});
  EXPECT_EQ(hits(db, "İstanbul"), QList<qint64>());
}
