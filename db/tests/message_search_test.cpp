// Text search over a real database file: full-text and substring paths, scopes of ids, order,
// de-duplication and the cap of 200.
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/larkwing_database.h"
#include "db/repositories/drift_message_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::DriftMessageRepository;
using lw::IncomingMessage;
using lw::MessageSummary;
using lw::SqlConnection;
using lw::testing::runTask;

namespace message_search_test_detail {

// The counters are atomic because SQLite calls the trace callback on whichever thread runs the
// statement, while the test body reads and resets them from its own.
struct SearchStatements {
  std::atomic<int> fullText{0};
  std::atomic<int> scans{0};
  std::atomic<int> any{0};
  // SQLite hands back the context pointer from registration as `self`, and for SQLITE_TRACE_STMT
  // `stmt` is the prepared statement. sqlite3_sql gives its text with placeholders unfilled, so
  // bound values do not affect the counting.
  static int callback(unsigned type, void* self, void* stmt, void*) {
    if (type != SQLITE_TRACE_STMT) return 0;
    auto* s = static_cast<SearchStatements*>(self);
    const QByteArray sql(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    ++s->any;
    // Matching is by exact prefix: if the repository's SELECT is reworded, this counter stays at 0
    // and the chunk test fails although the search may still work.
    if (sql.startsWith("SELECT m.id FROM messages_fts")) ++s->fullText;
    if (sql.startsWith("SELECT m.* FROM messages m")) ++s->scans;
    return 0;
  }
};

IncomingMessage message(const QString& subject, const QString& body, qint64 arrivedMs) {
  IncomingMessage::Fields f;
  f.envelope.from = lw::MessageAddressee(QStringLiteral("Ann"));
  f.envelope.to = lw::MessageAddressee(QStringLiteral("All"));
  f.envelope.subject = subject;
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(arrivedMs, Qt::UTC);
  f.body = lw::EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

// Member order matters: the database file lies inside `dir`, and `repo` refers to `*db`, so both
// must be built after what they use and destroyed before it.
class SearchTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::unique_ptr<lw::LarkwingDatabase> db =
      std::make_unique<lw::LarkwingDatabase>(dir.filePath("larkwing.db"));
  DriftMessageRepository repo{*db};
  SearchStatements statements;

  // Tracing is switched off before the close because the callback holds a raw pointer to
  // `statements`, which is destroyed before `db`.
  void TearDown() override {
    runTask(db->worker().run(
        [](SqlConnection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); }));
    runTask(db->worker().close());
  }
  // Call this after the rows are added; otherwise the inserts are counted in `any` as well.
  void trace() {
    runTask(db->worker().run([this](SqlConnection& c) {
      sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &SearchStatements::callback, &statements);
    }));
  }
  // Rows added without a time all arrive at 1000 ms, so their order in results rests on the id
  // alone.
  qint64 add(qint64 group, const QString& subject, const QString& body = "text",
             qint64 arrivedMs = 1000) {
    return runTask(repo.insert(group, message(subject, body, arrivedMs)));
  }
  // For `within`, nullopt sets no limit on ids, while an empty list is a scope that nothing can
  // match.
  QList<qint64> search(const QString& text, std::optional<qint64> group = std::nullopt,
                       std::optional<qint64> server = std::nullopt,
                       std::optional<QList<qint64>> within = std::nullopt) {
    QList<qint64> ids;
    for (const MessageSummary& m : runTask(repo.searchText(text, group, server, within, 200)))
      ids << m.id();
    return ids;
  }
};

}  // namespace message_search_test_detail

using message_search_test_detail::SearchTest;

// `any` counts every traced statement, so 0 shows that both searches returned without touching the
// database, not merely that they found nothing.
TEST_F(SearchTest, BlankQueriesAndEmptyScopesRunNothing) {
  add(1, "Hello");
  trace();
  EXPECT_EQ(search("   "), QList<qint64>());
  EXPECT_EQ(search("hello", std::nullopt, std::nullopt, QList<qint64>{}), QList<qint64>());
  EXPECT_EQ(statements.any, 0);
}

TEST_F(SearchTest, BodyWordsAndPunctuatedQueriesAreFoundOnce) {
  const qint64 bodyOnly = add(1, "Greetings", "a rare zebrafish word", 1000);
  const qint64 both = add(1, "Re: 2:5020/1 node", "text", 2000);
  const qint64 substringOnly = add(1, "x2:5020/1y", "text", 3000);
  EXPECT_EQ(search("zebra"), QList<qint64>{bodyOnly});
  // The query is a separate word in the second row but sits between x and y in the third. The
  // second can match on both paths and must still appear once; the third leads because 3000 is
  // later than 2000.
  EXPECT_EQ(search("2:5020/1"), (QList<qint64>{substringOnly, both}));
}

TEST_F(SearchTest, ScopesOfIdsRunAsChunksOf500) {
  QList<qint64> ids;
  for (int i = 0; i < 3; ++i) ids << add(1, "Re: 2:5020/1", "text", 1000 + i);
  QList<qint64> within = ids;
  // 3 real ids and 1197 invented ones make 1200, which is split into 500, 500 and 200: three
  // statements on each path. Starting at 100000 keeps the invented ids clear of real rows.
  for (qint64 i = 0; i < 1197; ++i) within << 100000 + i;
  trace();
  EXPECT_EQ(search("2:5020/1", std::nullopt, std::nullopt, within),
            (QList<qint64>{ids[2], ids[1], ids[0]}));
  EXPECT_EQ(statements.fullText, 3);
  EXPECT_EQ(statements.scans, 3);
  statements.fullText = 0;
  statements.scans = 0;
  search("plain");
  EXPECT_EQ(statements.fullText, 1);
  EXPECT_EQ(statements.scans, 0) << "letters only: no substring scan";
}

TEST_F(SearchTest, NewestFirstCappedAt200) {
  QList<qint64> ids;
  // Halving `i` gives neighbours the same time: rows 248 and 249 both arrive at 1124. The cap
  // keeps indexes 249 down to 50, and since 50 and 51 share 1025, the cut falls between two pairs.
  for (int i = 0; i < 250; ++i) ids << add(1, "common", "text", 1000 + (i / 2));
  const QList<qint64> found = search("common");
  ASSERT_EQ(found.size(), 200);
  QList<qint64> newest;
  for (qsizetype i = ids.size() - 1; i >= 50; --i) newest << ids[i];  // equal times: id desc
  EXPECT_EQ(found, newest);
}

TEST_F(SearchTest, GroupAndServerLimitsApplyTogether) {
  // Messages carry only a group id, so the server limit needs these rows to tell which server a
  // group belongs to.
  runTask(db->worker().run([](SqlConnection& c) {
    c.executeScript(
        "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES "
        "(1, 10, 'A', 'echo'), (2, 10, 'B', 'echo'), (3, 20, 'C', 'echo')");
  }));
  // Both arrive at the same time, so `b`, with the higher id, comes first in the last check. Group
  // 1 belongs to server 10, which is why pairing it with server 20 gives nothing.
  const qint64 a = add(1, "topic"), b = add(2, "topic");
  add(3, "topic");
  EXPECT_EQ(search("topic", 1, 10), QList<qint64>{a});
  EXPECT_EQ(search("topic", 1, 20), QList<qint64>());
  EXPECT_EQ(search("topic", std::nullopt, 10), (QList<qint64>{b, a}));
}
