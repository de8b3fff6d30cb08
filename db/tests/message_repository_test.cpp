// The message store over a real database file: what insert writes, replacement of content,
// deletion, identity look-ups, keyset pages and filter queries.
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/search/filters.h"
#include "core/search/search_text.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_message_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::DriftMessageRepository;
using lw::IncomingMessage;
using lw::MessageOrder;
using lw::MessageSummary;
using lw::SqlConnection;
using lw::SqlRow;
using lw::SqlValue;
using lw::testing::runTask;

namespace message_repository_test_detail {

// Runs the message repository against a real database file, a fresh one for each test. A test
// describes a message by a Spec holding just the values it cares about, message() turns that into
// what the repository accepts, and the fixture stores it and hands back the new id. Results are
// then checked from two sides: through the repository's own calls and by plain SQL run on the
// database's worker. The SQL helper first brings the full text index up to date, so index checks
// go through it. The paging tests follow cursors to the end and compare the ids with the order the
// in-memory comparator gives.
struct Spec {
  QString subject = QStringLiteral("Hello");
  QString body = QStringLiteral("plain body text");
  qint64 arrivedMs = 1700000000000;
  std::optional<lw::NaiveDateTime> writtenAt;
  std::optional<lw::FtnMsgId> msgId;
  std::optional<QString> nntpMessageId;
  std::optional<qint64> articleNumber;
  QString fromName = QStringLiteral("Ann Sender");
};

// The sender gets a raw address and no FTN address, which is why the insert test expects from_raw
// filled and from_ftn NULL. Optional values are passed on as they are, so a field left unset in
// the Spec reaches the repository as none.
IncomingMessage message(const Spec& s) {
  IncomingMessage::Fields f;
  f.envelope.from =
      lw::MessageAddressee(s.fromName, std::nullopt, QStringLiteral("ann@example.org"));
  f.envelope.to = lw::MessageAddressee(QStringLiteral("All"));
  f.envelope.subject = s.subject;
  f.envelope.writtenAt = s.writtenAt;
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(s.arrivedMs, Qt::UTC);
  f.envelope.msgId = s.msgId;
  f.envelope.nntpMessageId = s.nntpMessageId;
  f.articleNumber = s.articleNumber;
  f.body = lw::EncodedText(s.body, s.body.toUtf8(), QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

class MessageRepositoryTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Members are built in this order and destroyed in reverse: the directory must exist before the
  // file is opened in it, and repo refers to *db, so it has to go first.
  std::unique_ptr<lw::LarkwingDatabase> db =
      std::make_unique<lw::LarkwingDatabase>(dir.filePath("larkwing.db"));
  DriftMessageRepository repo{*db};

  // The worker is closed while all members still live, so the database is shut before the
  // temporary directory is removed.
  void TearDown() override { runTask(db->worker().close()); }

  // Waits for the insert and returns the new message's id. No test has to create a row in groups
  // first; only the look-up by server needs one.
  qint64 add(qint64 group, const Spec& s = {},
             std::optional<lw::BadMailReason> reason = std::nullopt) {
    return runTask(repo.insert(group, message(s), reason));
  }
  QList<SqlRow> sql(const QString& q, const lw::SqlParams& p = {}) {
    return runTask(db->worker().run([q, p](SqlConnection& c) {
      // Runs before every query, in the same worker task, so what a test finds in messages_fts is
      // the state after this call and not what the repository call alone left behind.
      lw::ensureFullTextIndexed(c);
      return c.select(q, p);
    }));
  }
  // Takes the first column of the first row, so the query must give at least one row, as COUNT(*)
  // does even on an empty table.
  qint64 count(const QString& q, const lw::SqlParams& p = {}) {
    return sql(q, p).at(0).at(0).toInteger();
  }
  // Gives matching message ids in ascending order, ready to compare with a list. The typed text
  // must yield a full text query: the optional is dereferenced unchecked, so a text without one
  // must not be passed.
  QList<qint64> ftsHits(const QString& typed) {
    QList<qint64> out;
    for (const SqlRow& r : sql("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ? "
                               "ORDER BY rowid",
                               {*lw::ftsMatchQuery(typed)}))
      out << r.at(0).toInteger();
    return out;
  }
};

}  // namespace message_repository_test_detail

using message_repository_test_detail::MessageRepositoryTest;
using message_repository_test_detail::Spec;

TEST_F(MessageRepositoryTest, InsertWritesTheColumnsAndIndexesAtOnce) {
  Spec s;
  s.writtenAt = lw::NaiveDateTime(2024, 3, 5, 9, 7, 0);
  const qint64 id = add(7, s, lw::BadMailReason::unknownArea);
  const SqlRow row = sql("SELECT * FROM messages WHERE id = ?", {id}).at(0);
  EXPECT_EQ(row.at(u"group_id"), SqlValue(7));
  EXPECT_EQ(row.at(u"written_at"), SqlValue("2024-03-05T09:07:00"));
  EXPECT_EQ(row.at(u"arrived_at"), SqlValue(s.arrivedMs));
  EXPECT_EQ(row.at(u"nntp_references"), SqlValue("[]"));
  EXPECT_EQ(row.at(u"from_raw"), SqlValue("ann@example.org"));
  EXPECT_EQ(row.at(u"security"), SqlValue("insecure"));
  EXPECT_EQ(row.at(u"bad_mail_reason"), SqlValue("unknownArea"));
  // Everything the Spec left unset has to be NULL, not an empty text. The two ids take an origin
  // and a serial column each, and both halves are checked.
  for (const char* col : {"msgid_origin", "msgid_serial", "reply_origin", "reply_serial",
                          "nntp_message_id", "article_number", "from_ftn"})
    EXPECT_TRUE(row.at(QString::fromLatin1(col)).isNull()) << col;

  const auto summary = runTask(repo.getSummary(id));
  ASSERT_TRUE(summary);
  EXPECT_FALSE(summary->state().isRead());
  EXPECT_FALSE(summary->state().isStarred());
  EXPECT_EQ(summary->state().score(), 0);
  const auto body = runTask(repo.getBody(id));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->body().text(), QStringLiteral("plain body text"));
  EXPECT_EQ(ftsHits("Hello"), QList<qint64>{id});
  // An unknown id gives an empty optional, not an exception.
  EXPECT_FALSE(runTask(repo.getSummary(id + 1)));
  EXPECT_FALSE(runTask(repo.getBody(id + 1)));

  // Not a calendar date, and no date at all: NULL.
  for (const auto& written : {std::optional<lw::NaiveDateTime>(lw::NaiveDateTime(2024, 2, 30)),
                              std::optional<lw::NaiveDateTime>()}) {
    // NaiveDateTime accepts 30 February as plain fields; it is the insert that turns it into NULL,
    // so the column never holds a date that does not exist.
    Spec t;
    t.writtenAt = written;
    const qint64 other = add(7, t);
    EXPECT_TRUE(sql("SELECT written_at FROM messages WHERE id = ?", {other}).at(0).at(0).isNull());
  }
}

TEST_F(MessageRepositoryTest, AFailedBodyInsertLeavesNoHeaderRow) {
  const qint64 first = add(1);
  // A body row already waiting under the next id makes the body insert fail.
  runTask(db->worker().run([first](SqlConnection& c) {
    c.execute(
        "INSERT INTO message_bodies (message_id, body_text, body_codec, body_raw, "
        "body_warnings, raw_header_lines) VALUES (?, '', 'utf-8', x'', '[]', '[]')",
        {first + 1});
  }));
  // Only the failure matters here, not its type. The clash arises because the new header gets the
  // id first + 1, under which a body is already stored.
  EXPECT_ANY_THROW(add(1));
  // Just the first message is left: header and body are written together or not at all. Otherwise
  // a message without a body would stay in the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
}

TEST_F(MessageRepositoryTest, ReplaceContentKeepsUserStateAndReindexes) {
  Spec s;
  s.body = "oldword here";
  // The replacement carries no article number, so this 12 must be gone afterwards, unlike the
  // user's state.
  s.articleNumber = 12;
  const qint64 id = add(3, s, lw::BadMailReason::malformed);
  runTask(repo.markRead({id}, true));
  runTask(repo.setStarred(id, true));
  runTask(repo.setScore(id, 42));

  Spec n;
  n.subject = "Replaced";
  n.body = "newword there";
  // Differs from the first arrival on purpose: the check below expects the old time, so a
  // replacement cannot move a message within its group.
  n.arrivedMs = 1;
  runTask(repo.replaceContent(id, message(n)));
  const auto summary = runTask(repo.getSummary(id));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->subject(), QStringLiteral("Replaced"));
  EXPECT_EQ(summary->groupId(), 3);
  EXPECT_EQ(summary->arrivedAt().toMSecsSinceEpoch(), s.arrivedMs);
  EXPECT_TRUE(summary->state().isRead());
  EXPECT_TRUE(summary->state().isStarred());
  EXPECT_EQ(summary->state().score(), 42);
  // The reason given at insert survives although the replacement names none.
  EXPECT_EQ(summary->badMailReason(), lw::BadMailReason::malformed);
  EXPECT_EQ(summary->articleNumber(), std::nullopt);
  // The old body's word must no longer hit; a stale index entry would find a message that does not
  // contain the word.
  EXPECT_EQ(ftsHits("oldword"), QList<qint64>());
  EXPECT_EQ(ftsHits("newword"), QList<qint64>{id});
  EXPECT_EQ(ftsHits("Replaced"), QList<qint64>{id});

  // A missing id changes nothing.
  runTask(repo.replaceContent(id + 100, message(Spec{})));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_bodies"), 1);
  EXPECT_EQ(ftsHits("newword"), QList<qint64>{id});
}

TEST_F(MessageRepositoryTest, DeleteRemovesBodiesFilesAndIndexRows) {
  const qint64 a = add(1), b = add(1), c = add(1);
  runTask(db->worker().run([a](SqlConnection& conn) {
    // Gives message a a file row, so that the deletion below has something to remove in this table
    // too.
    conn.execute(
        "INSERT INTO message_files (message_id, direction, wire_name, state) "
        "VALUES (?, 'in', 'x.txt', 'bound')",
        {a});
  }));
  // An empty list must delete nothing, so all three messages are still counted.
  runTask(repo.remove({}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 3);
  runTask(repo.remove({a, b}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_bodies"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_files"), 0);
  EXPECT_EQ(ftsHits("Hello"), QList<qint64>{c});
}

TEST_F(MessageRepositoryTest, DeleteOfMoreIdsThanOneStatementMayBind) {
  const qint64 keep = add(1);
  QList<qint64> ids;
  // These 40000 ids belong to no message. They exceed SQLite's usual limit of 32766 bound
  // parameters, so binding one parameter per id would fail.
  for (qint64 i = 0; i < 40000; ++i) ids << keep + 1000 + i;
  // The one real id comes last, so a deletion that stopped part way through the list would leave
  // its row behind.
  ids << keep;
  runTask(repo.remove(ids));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM message_bodies"), 0);
}

TEST_F(MessageRepositoryTest, ListsOfAnyLengthShareOneStatement) {
  QList<qint64> ids;
  for (int i = 0; i < 3; ++i) ids << add(1);
  // Asks the connection directly and not through sql(), so that the measurement runs no query of
  // its own.
  auto cached = [this] {
    return runTask(db->worker().run([](SqlConnection& c) { return c.cachedStatementCount(); }));
  };
  // One call of each kind before counting, so that the statements they need are already cached.
  // The removal names an id that does not exist and leaves the rows alone.
  runTask(repo.markRead({ids[0]}, true));
  runTask(repo.remove({ids[0] + 100}));
  const qsizetype before = cached();
  for (qsizetype n = 1; n <= 40; ++n) {
    // With n from 1 to 40, markRead gets lists of 3 to 42 ids and remove lists of 1 to 40.
    // Dropping the first two from the removal spares the real messages.
    QList<qint64> list{ids[1], ids[2]};
    for (qint64 i = 0; i < n; ++i) list << ids[2] + 1000 + i;
    runTask(repo.markRead(list, true));
    runTask(repo.remove(list.mid(2)));
  }
  EXPECT_EQ(cached(), before) << "each list length must not prepare a statement of its own";
  // All three are read, the first from the warm-up and the others from the loop, which also shows
  // that no removal touched them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE is_read = 1"), 3);
}

TEST_F(MessageRepositoryTest, IdentityLookUps) {
  Spec s;
  s.msgId = lw::FtnMsgId("2:5020/1", "abcd0001");
  s.nntpMessageId = "<m1@example>";
  const qint64 both = add(1, s);
  Spec onlyMsgId;
  onlyMsgId.msgId = s.msgId;
  const qint64 viaMsgId = add(1, onlyMsgId);
  Spec otherSerial;
  otherSerial.msgId = lw::FtnMsgId("2:5020/1", "abcd0002");
  add(1, otherSerial);
  add(2, s);  // another group

  // With neither identifier there is nothing to match, and the result is empty, not the whole
  // group.
  EXPECT_EQ(runTask(repo.findByIdentity(1, std::nullopt, QString())), QList<qint64>());
  EXPECT_EQ(runTask(repo.findByIdentity(1, s.msgId, QStringLiteral("<m1@example>"))),
            QList<qint64>{both})
      << "the Message-ID wins over the MSGID";
  // Without a Message-ID the MSGID decides, and origin and serial must both agree: abcd0002 from
  // the same origin stays out, as does the copy in group 2.
  EXPECT_EQ(runTask(repo.findByIdentity(1, s.msgId, QString())), (QList<qint64>{both, viaMsgId}));
  // Message-IDs are compared with regard to letter case.
  EXPECT_EQ(runTask(repo.findByIdentity(1, std::nullopt, QStringLiteral("<M1@example>"))),
            QList<qint64>());

  runTask(db->worker().run([](SqlConnection& c) {
    c.executeScript(
        "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES "
        "(1, 10, 'A', 'echo'), (2, 20, 'B', 'echo')");
  }));
  // Group 1 now holds three messages with this MSGID, yet it must be listed once. Group 2 has one
  // as well, but belongs to server 20.
  add(1, onlyMsgId);
  EXPECT_EQ(runTask(repo.groupsWithMsgId(10, *s.msgId)), QList<qint64>{1});
  EXPECT_EQ(runTask(repo.groupsWithMsgId(30, *s.msgId)), QList<qint64>());
}

TEST_F(MessageRepositoryTest, ClearArticleNumbersTouchesOnlyThatGroup) {
  Spec s;
  s.articleNumber = 5;
  const qint64 a = add(1, s), b = add(2, s);
  runTask(repo.clearArticleNumbers(1));
  EXPECT_EQ(runTask(repo.getSummary(a))->articleNumber(), std::nullopt);
  EXPECT_EQ(runTask(repo.getSummary(b))->articleNumber(), 5);
}

TEST_F(MessageRepositoryTest, ArrivalPagesCarryExactCursors) {
  // Two messages in the same second split by id.
  QList<qint64> ids;
  for (qint64 ms : {1000000, 1000500, 2000000, 3000000, 4000000}) {
    Spec s;
    s.arrivedMs = ms;
    ids << add(1, s);
  }
  auto p1 = runTask(repo.getPage(1, 2, MessageOrder::byArrival));
  ASSERT_EQ(p1.items.size(), 2);
  EXPECT_EQ(p1.items[1].id(), ids[1]);
  // The key is in whole seconds: 1000500 ms becomes 1000, the same as for 1000000 ms. Only the id
  // in the cursor tells the next page where to go on.
  EXPECT_EQ(p1.nextCursor, QStringLiteral("{\"k\":1000,\"id\":%1}").arg(ids[1]));
  auto p2 = runTask(repo.getPage(1, 2, MessageOrder::byArrival, p1.nextCursor));
  ASSERT_EQ(p2.items.size(), 2);
  EXPECT_EQ(p2.items[0].id(), ids[2]);
  auto p3 = runTask(repo.getPage(1, 2, MessageOrder::byArrival, p2.nextCursor));
  ASSERT_EQ(p3.items.size(), 1);
  EXPECT_EQ(p3.items[0].id(), ids[4]);
  EXPECT_EQ(p3.nextCursor, std::nullopt);

  // Descending pages never overlap and cover everything.
  QList<qint64> seen;
  std::optional<QString> cursor;
  do {
    auto page = runTask(repo.getPage(1, 2, MessageOrder::byArrival, cursor, true));
    for (const auto& m : page.items) seen << m.id();
    cursor = page.nextCursor;
  } while (cursor);
  // Within the shared second the ids descend too, so ids[1] comes before ids[0].
  EXPECT_EQ(seen, (QList<qint64>{ids[4], ids[3], ids[2], ids[1], ids[0]}));

  // No JSON, no object, a text key for a date order, a fractional id and a missing id: each must
  // give the same error.
  for (const char* bad :
       {"not json", "[1]", "{\"k\":\"a\",\"id\":1}", "{\"k\":1,\"id\":1.5}", "{\"k\":1}"}) {
    try {
      runTask(repo.getPage(1, 2, MessageOrder::byDate, QString::fromLatin1(bad)));
      // Reached only when nothing was thrown; without it an accepted cursor would pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const lw::FormatError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Malformed page cursor")) << bad;
    }
  }
}

TEST_F(MessageRepositoryTest, SqlDateOrderEqualsTheInMemoryOrder) {
  QRandomGenerator generator(20240305);
  auto* rng = &generator;
  for (int i = 0; i < 60; ++i) {
    Spec s;
    s.arrivedMs = 1600000000000 + qint64(rng->bounded(5000)) * 997;
    // A quarter of the draws each: no written date, a random one, an impossible one, and one
    // shared by many messages, whose order must then come from something other than that date.
    const int pick = rng->bounded(4);
    if (pick == 1)
      s.writtenAt = lw::NaiveDateTime(2020, 1 + rng->bounded(12), 1 + rng->bounded(28),
                                      rng->bounded(24), 0, rng->bounded(60));
    if (pick == 2) s.writtenAt = lw::NaiveDateTime(2021, 2, 30);              // not a calendar date
    if (pick == 3) s.writtenAt = lw::NaiveDateTime(2020, 9, 13, 12, 26, 40);  // equal keys
    add(1, s);
  }
  for (bool descending : {false, true}) {
    QList<MessageSummary> expected =
        runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
    auto cmp = lw::messageComparator(MessageOrder::byDate, descending);
    // std::sort does not keep equal elements in place, so the expected list is well defined only
    // because the comparator tells any two messages apart.
    std::sort(expected.begin(), expected.end(),
              [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
    QList<qint64> want, got;
    for (const auto& m : expected) want << m.id();
    std::optional<QString> cursor;
    do {
      // Sixty messages in pages of 7 make eight full pages and one of 4, so a row lost or repeated
      // at a page edge shows up in the comparison.
      auto page = runTask(repo.getPage(1, 7, MessageOrder::byDate, cursor, descending));
      for (const auto& m : page.items) got << m.id();
      cursor = page.nextCursor;
    } while (cursor);
    EXPECT_EQ(got, want) << "descending " << descending;
  }
}

TEST_F(MessageRepositoryTest, SubjectPagesAndUnreadIds) {
  QList<qint64> ids;
  for (const char* subject : {"b", "A", "c"}) {
    Spec s;
    s.subject = subject;
    ids << add(1, s);
  }
  auto page = runTask(repo.getPage(1, 2, MessageOrder::bySubject));
  ASSERT_EQ(page.items.size(), 2);
  // A, b, c: the first page ends at b, and its cursor must lead to c alone.
  EXPECT_EQ(page.items[0].id(), ids[1]);
  auto rest = runTask(repo.getPage(1, 2, MessageOrder::bySubject, page.nextCursor));
  ASSERT_EQ(rest.items.size(), 1);
  EXPECT_EQ(rest.items[0].id(), ids[2]);

  // Equal subjects in any letter case split by id, in both directions, as the list sorts them.
  for (const char* subject : {"B", "a", "b"}) {
    Spec s;
    s.subject = subject;
    add(1, s);
  }
  for (MessageOrder order : {MessageOrder::bySubject, MessageOrder::byFrom}) {
    for (bool descending : {false, true}) {
      QList<MessageSummary> expected =
          runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
      auto cmp = lw::messageComparator(order, descending);
      std::sort(expected.begin(), expected.end(),
                [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
      QList<qint64> want, got;
      for (const auto& m : expected) want << m.id();
      std::optional<QString> cursor;
      do {
        // By subject the six messages come as A a, b B, b c, so a page edge cuts the run of three
        // equal b's. By sender all names are equal and the id alone orders them.
        auto p = runTask(repo.getPage(1, 2, order, cursor, descending));
        for (const auto& m : p.items) got << m.id();
        cursor = p.nextCursor;
      } while (cursor);
      EXPECT_EQ(got, want) << lw::enumName(order).toStdString() << " descending " << descending;
    }
  }

  runTask(repo.markRead({ids[0]}, true));
  auto unread = runTask(repo.queryUnreadIds(1));
  // The order of unread ids is not part of the check, so they are sorted first. The last three
  // expected ids are those of the second batch of subjects.
  std::sort(unread.begin(), unread.end());
  EXPECT_EQ(unread, (QList<qint64>{ids[1], ids[2], ids[2] + 1, ids[2] + 2, ids[2] + 3}));
}
