// The rare characters of the message texts: the mask SQL computes over the seven columns equals the
// one of their text forms; the substring search that reads the index of the rows holding rare
// characters gives exactly what the matcher gives in memory, in every scope, with long runs of
// equal arrivals and after contents are replaced; a group's search walks that index newest first
// and takes the mask from the index entries.
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/model/ftn_address.h"
#include "core/search/filters.h"
#include "core/search/search_text.h"
#include "db/larkwing_database.h"
#include "db/message_rare_chars.h"
#include "db/repositories/drift_message_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::DriftMessageRepository;
using lw::IncomingMessage;
using lw::MessageSummary;
using lw::rareCharacterMask;
using lw::SqlConnection;
using lw::SqlValue;
using lw::testing::runTask;

namespace message_rare_chars_test_detail {

quint32 bitsOf(QStringView characters) {
  quint32 mask = 0;
  for (const QChar c : characters) {
    const qsizetype at = lw::rareCharacters().indexOf(c);
    EXPECT_GE(at, 0) << QString(c).toStdString();
    mask |= quint32(1) << at;
  }
  return mask;
}

// Pieces of subjects, names and addresses: rare characters alone and as texts hold them (some
// common, some seldom seen), the characters the display adds, case, Cyrillic and emoji.
const QStringList& pieces() {
  static const QStringList list{
      QStringLiteral("abc"),         QStringLiteral("Hello"),
      QString::fromUtf8("Привет"),   QStringLiteral("wow"),
      QStringLiteral("Re:"),         QStringLiteral("5020"),
      QStringLiteral("*"),           QStringLiteral("abc*"),
      QStringLiteral("(re)"),        QStringLiteral("C++"),
      QStringLiteral("a-b_c"),       QStringLiteral("50%"),
      QStringLiteral("[ANN]"),       QStringLiteral("Q&A"),
      QStringLiteral("x=y;"),        QStringLiteral("\"q\""),
      QStringLiteral("it's"),        QStringLiteral("~/#1"),
      QStringLiteral("$5^"),         QStringLiteral("{x}|`c`"),
      QStringLiteral("back\\slash"), QStringLiteral("WOW!"),
      QStringLiteral("why?"),        QStringLiteral("-"),
      QString::fromUtf8("ёж!"),      QString::fromUtf8("\xF0\x9F\x98\x80*")};
  return list;
}

class RareCharsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::unique_ptr<lw::LarkwingDatabase> db =
      std::make_unique<lw::LarkwingDatabase>(dir.filePath("larkwing.db"));
  DriftMessageRepository repo{*db};
  QRandomGenerator rng{20261216};

  void TearDown() override { runTask(db->worker().close()); }

  void exec(const QString& sql, const lw::SqlParams& params = {}) {
    runTask(db->worker().run([sql, params](SqlConnection& c) { c.execute(sql, params); }));
  }

  QList<lw::SqlRow> select(const QString& sql, const lw::SqlParams& params = {}) {
    return runTask(
        db->worker().run([sql, params](SqlConnection& c) { return c.select(sql, params); }));
  }

  // Up to `most` pieces, half of the texts with none of them.
  QString text(int most) {
    if (rng.bounded(2) == 0) return QStringLiteral("plain words");
    QStringList out;
    const int n = 1 + int(rng.bounded(most));
    for (int k = 0; k < n; ++k) out << pieces()[int(rng.bounded(int(pieces().size())))];
    return out.join(rng.bounded(3) == 0 ? QString() : QStringLiteral(" "));
  }

  lw::MessageAddressee addressee() {
    const QString name = text(2);
    switch (rng.bounded(4)) {
      case 0:
        return lw::MessageAddressee(name, lw::FtnAddress::tryParse(QStringLiteral("2:5020/12.3")));
      case 1:
        return lw::MessageAddressee(name, std::nullopt,
                                    QStringLiteral("john-doe+news@example.org"));
      case 2:
        return lw::MessageAddressee(name, std::nullopt, QStringLiteral("o'brien@Example.IE"));
      default:
        return lw::MessageAddressee(name);
    }
  }

  // Arrivals on 15 whole seconds, so that equal arrivals run long.
  IncomingMessage randomMessage() {
    IncomingMessage::Fields f;
    f.envelope.from = addressee();
    f.envelope.to = addressee();
    f.envelope.subject = text(4);
    f.envelope.arrivedAt =
        QDateTime::fromMSecsSinceEpoch(1700000000000 + qint64(rng.bounded(15)) * 1000, Qt::UTC);
    const QString body = QStringLiteral("body");
    f.body = lw::EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
    return IncomingMessage(f);
  }

  // Groups 1 and 2 of server 1 and group 3 of server 2; a fifth of the messages replaced by other
  // contents (which may hold no rare character), and addresses in forms only a file holds.
  void fill(int count) {
    exec(
        "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'a', 'echo'), (2, 1, "
        "'b', 'echo'), (3, 2, 'c', 'echo')");
    QList<qint64> ids;
    for (int i = 0; i < count; ++i)
      ids << runTask(repo.insert(i % 7 == 0 ? 2 : (i % 11 == 0 ? 3 : 1), randomMessage()));
    for (qint64 id : ids)
      if (rng.bounded(5) == 0) runTask(repo.replaceContent(id, randomMessage()));
    exec("UPDATE messages SET to_ftn = '2:5020/' || (id % 4) || '@Fido-Net' WHERE id % 9 = 0");
    exec("UPDATE messages SET from_ftn = '2:50!' WHERE id % 13 = 0");  // no address: raw text
  }
};

}  // namespace message_rare_chars_test_detail

using message_rare_chars_test_detail::RareCharsTest;

TEST(MessageRareChars, MasksOfTextsAndOfTheSevenColumnsInSql) {
  using message_rare_chars_test_detail::bitsOf;
  struct Case {
    const char* text;
    const char* rare;
  };
  const Case cases[] = {
      {"", ""},
      {"plain words", ""},
      {"Name, 2:5020/1.2@fidonet <user@example.org>", ""},  // what the display adds
      {"abc*", "*"},
      {"*~^|{}[]\\`#$%&=+;\"_'()!?-", "*~^|{}[]\\`#$%&=+;\"_'()!?-"},
      {"Привет, мир! (ёж)", "!()"},
      {"\xF0\x9F\x98\x80 C++ a-b", "+-"},
  };
  for (const Case& k : cases) {
    const QString text = QString::fromUtf8(k.text);
    const quint32 want = bitsOf(QString::fromUtf8(k.rare));
    EXPECT_EQ(rareCharacterMask(text), want) << k.text;
    EXPECT_EQ(rareCharacterMask(QByteArrayView(k.text)), want) << k.text;
  }
  // NULL holds nothing; numbers and blobs count as their text, as the substring search reads them.
  const lw::SqlParams args{QString::fromUtf8("ёж!"), SqlValue(), qint64(-5),         1e300,
                           QByteArray("a|b"),        QString(),  QStringLiteral("x")};
  SqlConnection c(":memory:");
  const auto row = c.selectOne("SELECT fido_rare_chars(?, ?, ?, ?, ?, ?, ?), CAST(? AS TEXT)",
                               args + args.mid(3, 1));
  EXPECT_EQ(row->at(0).toInteger(),
            qint64(bitsOf(u"!-|") | rareCharacterMask(row->at(1).toText())));
  EXPECT_NE(rareCharacterMask(row->at(1).toText()), 0u) << "the real's text holds a '+'";
  EXPECT_EQ(c.selectOne("SELECT fido_rare_chars(NULL, NULL, NULL, NULL, NULL, NULL, NULL)")
                ->at(0)
                .toInteger(),
            0);
}

TEST_F(RareCharsTest, SubstringSearchEqualsTheMatcherInEveryScope) {
  fill(400);
  const QList<MessageSummary> all = runTask(repo.query(lw::FilterAll::instance(), std::nullopt));
  ASSERT_EQ(all.size(), 400);
  QList<qint64> someIds;
  for (const MessageSummary& m : all)
    if (rng.bounded(3) == 0) someIds << m.id();
  struct Scope {
    const char* name;
    std::optional<qint64> group, server;
    std::optional<QList<qint64>> ids;
  };
  const Scope scopes[] = {
      {"group 1", 1, std::nullopt, std::nullopt},
      {"group 2", 2, std::nullopt, std::nullopt},
      {"server 1", std::nullopt, 1, std::nullopt},
      {"server 2", std::nullopt, 2, std::nullopt},
      {"everywhere", std::nullopt, std::nullopt, std::nullopt},
      {"ids", std::nullopt, std::nullopt, someIds},
      {"ids in group 1", 1, std::nullopt, someIds},
  };
  const auto inScope = [](const Scope& s, const MessageSummary& m) {
    if (s.group && m.groupId() != *s.group) return false;
    if (s.server && (m.groupId() == 3) != (*s.server == 2)) return false;
    return !s.ids || s.ids->contains(m.id());
  };
  auto newestFirst = [](QList<MessageSummary> list, qsizetype cap) {
    std::sort(list.begin(), list.end(), [](const MessageSummary& a, const MessageSummary& b) {
      const qint64 ta = a.arrivedAt().toMSecsSinceEpoch(), tb = b.arrivedAt().toMSecsSinceEpoch();
      return ta != tb ? ta > tb : a.id() > b.id();
    });
    QList<qint64> ids;
    for (const MessageSummary& m : list.mid(0, cap)) ids << m.id();
    return ids;
  };
  // Every rare character alone, needles that no row holds, that cross a piece, in other case,
  // with several rare characters, and beside the separators the display adds.
  QStringList needles;
  for (const QChar c : lw::rareCharacters()) needles << QString(c);
  needles << QStringLiteral("abc*") << QStringLiteral("xyz*") << QStringLiteral("*~")
          << QStringLiteral("c++ a-b") << QStringLiteral("wow!") << QStringLiteral("(RE)")
          << QString::fromUtf8("ЁЖ!") << QStringLiteral("o'brien@") << QStringLiteral("-news@")
          << QStringLiteral("fido-net") << QStringLiteral(", 2:50!") << QStringLiteral("$5^ ")
          << QStringLiteral("\"q\"?") << QString::fromUtf8("\xF0\x9F\x98\x80*");
  for (const QString& needle : needles) {
    const lw::SearchMatcher matcher(needle);
    ASSERT_TRUE(matcher.legacy()) << needle.toStdString();
    for (const Scope& s : scopes) {
      QHash<qint64, MessageSummary> want;
      for (const MessageSummary& m : all)
        if (inScope(s, m) && matcher.matchesLegacy(m)) want.insert(m.id(), m);
      if (lw::ftsMatchQuery(needle)) {
        const QString tokens = lw::searchTokens(needle).join(u' ');
        for (const MessageSummary& m :
             runTask(repo.searchText(tokens, s.group, s.server, s.ids, 200)))
          want.insert(m.id(), m);
      }
      for (int cap : {5, 200}) {
        QList<qint64> got;
        for (const MessageSummary& m :
             runTask(repo.searchText(needle, s.group, s.server, s.ids, cap)))
          got << m.id();
        EXPECT_EQ(got, newestFirst(want.values(), cap))
            << needle.toStdString() << " in " << s.name << " cap " << cap;
      }
    }
  }
}

TEST_F(RareCharsTest, AGroupsSearchWalksTheIndexNewestFirstReadingTheMaskFromIt) {
  fill(50);
  const QString mask = lw::messageRareCharsSql(u"m");
  const QString sql = QStringLiteral(
                          "SELECT m.* FROM messages m INDEXED BY idx_messages_group_rare_chars "
                          "WHERE m.group_id = 1 AND %1 != 0 AND (%1 & 1) = 1 ORDER BY "
                          "m.arrived_at DESC, m.id DESC LIMIT 200")
                          .arg(mask);
  QString plan;
  for (const lw::SqlRow& r : select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
    plan += r.at(3).toText() + u'\n';
  EXPECT_TRUE(plan.contains(QStringLiteral("USING INDEX idx_messages_group_rare_chars")))
      << plan.toStdString();
  EXPECT_FALSE(plan.contains(QStringLiteral("TEMP B-TREE"))) << plan.toStdString();
  QStringList calls;
  for (const lw::SqlRow& r : select(QStringLiteral("EXPLAIN ") + sql))
    if (r.at(1).toText() == u"Function" || r.at(1).toText() == u"PureFunc")
      calls << r.at(4).toText();
  EXPECT_TRUE(calls.filter(QStringLiteral("fido_rare_chars")).isEmpty())
      << calls.join(u' ').toStdString();
}
