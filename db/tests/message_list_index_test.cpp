// The index-backed lists on random data: pages, whole-list watches and watched windows of every
// order and direction give exactly the rows, order and cursors of sorting the whole group in
// memory (ties within a second, letter case, texts beyond the Basic Multilingual Plane), and so do
// the unread-only ones however few or many rows are unread and wherever they lie, and the windows,
// pages and whole lists of the personal and starred messages; the thread keys (all and unread
// only, read from their index alone) flatten to the rows of the summaries; a window is read again with its counts after a commit.
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/charset/mojibake_repair.h"
#include "core/search/filters.h"
#include "core/search/message_paging.h"
#include "core/search/search_text.h"
#include "core/search/threading.h"
#include "core/text/text.h"
#include "db/full_text_index.h"
#include "db/larkwing_database.h"
#include "db/message_quick_tokens.h"
#include "db/message_sort_keys.h"
#include "db/message_thread_ids.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/rows/messages_row.h"
#include "db/sql_connection.h"
#include "db/tables.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

using lw::DriftMessageRepository;
using lw::IncomingMessage;
using lw::MessageOrder;
using lw::MessageSummary;
using lw::MessageWindow;
using lw::SqlConnection;
using lw::testing::runTask;

namespace message_list_index_test_detail {

using Ids = QList<qint64>;

Ids listedIds(const QList<MessageSummary>& list) {
  Ids out;
  for (const MessageSummary& m : list) out << m.id();
  return out;
}

const QList<MessageOrder> allOrders{MessageOrder::byDate, MessageOrder::byArrival,
                                    MessageOrder::bySubject, MessageOrder::byFrom};

// Texts whose lower-case forms collide, differ only in case, sort differently by UTF-16 code
// units than by code points (U+FF21 against a surrogate pair), or are empty.
const QStringList& textPool() {
  static const QStringList pool{QString(),
                                QStringLiteral("a"),
                                QStringLiteral("A"),
                                QStringLiteral("ab"),
                                QStringLiteral("Ab"),
                                QStringLiteral("b"),
                                QString::fromUtf8("Привет"),
                                QString::fromUtf8("привет"),
                                QString::fromUtf8("ПРИВЕТ мир"),
                                QString::fromUtf8("Ёлка"),
                                QString::fromUtf8("елка"),
                                QString::fromUtf8("\xEF\xBC\xA1"),            // U+FF21
                                QString::fromUtf8("\xF0\x9F\x98\x80 smile"),  // U+1F600
                                QString::fromUtf8("\xC3\x84rger"),
                                QStringLiteral("Re: a"),
                                QStringLiteral("z")};
  return pool;
}

// The key rows watchRowKeys should give of a group's messages `all` (ascending by date), from the
// in-memory sort or threading: the unread ones of an unread-only list and those of `beyond`, the
// rows at or below `hidden` left out (the unread ones among them apart), unless `kept`.
struct ExpectedKeys {
  QList<lw::ThreadRow<qint64>> rows;
  QList<quint8> flags;
  QList<qint64> hiddenUnread;
};
struct KeysCase {
  MessageOrder order = MessageOrder::byDate;
  bool threaded = false;
  bool byActivity = false;
  bool descending = false;
  bool unreadOnly = false;
  std::optional<qint64> hidden;
};
ExpectedKeys expectedKeys(const QList<MessageSummary>& all, const KeysCase& k,
                          const QSet<qint64>& beyond = {}, const QSet<qint64>& kept = {},
                          const QSet<qint64>& blocked = {}) {
  const auto flagsOf = [](const MessageSummary& m) {
    return quint8((m.state().isRead() ? lw::MessageListIds::read : 0) |
                  (m.state().score() < 0 ? lw::MessageListIds::negativeScore : 0));
  };
  ExpectedKeys out;
  QList<MessageSummary> listed;
  for (const MessageSummary& m : all) {
    if (blocked.contains(m.id())) continue;
    const bool isKept = kept.contains(m.id());
    if (k.unreadOnly && m.state().isRead() && !beyond.contains(m.id()) && !isKept) continue;
    if (isKept || !k.hidden || m.state().score() > *k.hidden)
      listed << m;
    else if (!m.state().isRead())
      out.hiddenUnread << m.id();
  }
  std::sort(out.hiddenUnread.begin(), out.hiddenUnread.end());
  if (k.threaded) {
    for (const auto& row : lw::flattenMessageThreads(listed, k.byActivity, k.descending)) {
      out.rows.append({row.item.id(), row.depth, row.orphan});
      out.flags << flagsOf(row.item);
    }
    return out;
  }
  const auto cmp = lw::messageComparator(k.order, k.descending);
  std::sort(listed.begin(), listed.end(),
            [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
  for (const MessageSummary& m : listed) {
    out.rows.append({m.id(), 0, false});
    out.flags << flagsOf(m);
  }
  return out;
}

// Every sort of the key rows: each order flat, threads and threads by activity, both directions.
QList<KeysCase> everySort() {
  QList<KeysCase> out;
  for (MessageOrder order : allOrders)
    for (bool descending : {false, true}) out << KeysCase{order, false, false, descending};
  for (bool byActivity : {false, true})
    for (bool descending : {false, true})
      out << KeysCase{MessageOrder::byDate, true, byActivity, descending};
  return out;
}

// Every sort, of all rows and of the unread ones, with the rows scoring -100 or less hidden.
QList<KeysCase> everySortHiding() {
  QList<KeysCase> out;
  for (KeysCase k : everySort())
    for (const bool unreadOnly : {false, true}) {
      k.unreadOnly = unreadOnly;
      k.hidden = -100;
      out << k;
    }
  return out;
}

std::string nameOf(const KeysCase& k) {
  return lw::enumName(k.order).toStdString() +
         (k.threaded ? k.byActivity ? " by activity" : " threads" : "") +
         (k.descending ? " descending" : " ascending") + (k.unreadOnly ? " unread" : "") +
         (k.hidden ? " hiding" : "");
}

lw::RowKeysSpec specOf(const KeysCase& k) {
  lw::RowKeysSpec spec;
  spec.groupId = 1;
  spec.order = k.order;
  spec.descending = k.descending;
  spec.unreadOnly = k.unreadOnly;
  spec.threaded = k.threaded;
  spec.byActivity = k.byActivity;
  spec.hiddenScore = k.hidden;
  return spec;
}

class MessageListIndexTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::unique_ptr<lw::LarkwingDatabase> db =
      std::make_unique<lw::LarkwingDatabase>(dir.filePath("larkwing.db"));
  DriftMessageRepository repo{*db};
  QRandomGenerator rng{20261215};

  void TearDown() override { runTask(db->worker().close()); }

  void exec(const QString& sql, const lw::SqlParams& params = {}) {
    runTask(db->worker().run([sql, params](SqlConnection& c) { c.execute(sql, params); }));
  }

  // The watched key rows `got` of `spec` equal the rows read afresh (with the rows it kept for
  // having turned read).
  void expectAsReadAfresh(const lw::ListKeysSpec& spec, const lw::MessageListKeys& got,
                          const std::string& what) {
    lw::ListKeysSpec afresh = spec;
    afresh.turnedRead = got.turnedRead;
    const lw::MessageListKeys want = first(repo.watchListKeys(afresh));
    ASSERT_EQ(got.threadRows, want.threadRows) << what;
    ASSERT_EQ(got.list, want.list) << what;
    ASSERT_EQ(got.hiddenUnread, want.hiddenUnread) << what;
    ASSERT_EQ(got.turnedRead, want.turnedRead) << what;
  }

  // One random flag write to the row `id` as `pick` (0 to 7) names it: a read mark (0 to 3,
  // read when even), a star set or cleared (4), a score of -150, -5 or 0 (5 to 7).
  void writeFlag(qint64 id, int pick) {
    if (pick < 4)
      runTask(repo.markRead({id}, pick % 2 == 0));
    else if (pick == 4)
      runTask(repo.setFlags({{id, rng.bounded(2) == 0}}, {}, {}));
    else
      runTask(repo.setScore(id, pick == 5 ? -150 : pick == 6 ? -5 : 0));
  }

  // Rows given as JSON (group g, MSGID m, NNTP id n, REPLY p, references refs, written w in
  // seconds, arrived a in milliseconds, read, score) inserted in their order, the groups counted.
  void insertRowsInIdOrder(const QJsonArray& rows) {
    exec(
        "INSERT INTO messages (group_id, from_name, to_name, subject, written_at, arrived_at, "
        "msgid_origin, msgid_serial, nntp_message_id, reply_origin, reply_serial, "
        "nntp_references, attrs, security, is_read, score) SELECT value ->> 'g', 'A', 'All', 'S', "
        "CASE WHEN value ->> 'w' IS NULL THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%S', value ->> "
        "'w', 'unixepoch') END, value ->> 'a', CASE WHEN value ->> 'm' IS NOT NULL THEN "
        "'2:5020/1' END, value ->> 'm', value ->> 'n', CASE WHEN value ->> 'p' IS NOT NULL THEN "
        "'2:5020/1' END, value ->> 'p', coalesce(value ->> 'refs', '[]'), 0, 'secure', value ->> "
        "'read', value ->> 'score' FROM json_each(?) ORDER BY key",
        {QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact))});
    exec(
        "INSERT OR REPLACE INTO group_message_counts (group_id, total, unread) SELECT group_id, "
        "count(*), sum(is_read = 0) FROM messages GROUP BY group_id");
  }

  // Arrivals crowd into few seconds (and a few before 1970) so that ties within a second are
  // common; written times are absent, valid, equal, outside the calendar, or stored with a
  // fraction or a zone.
  IncomingMessage randomMessage(int i) {
    const QStringList& pool = textPool();
    IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(pool[int(rng.bounded(int(pool.size())))]);
    f.envelope.to = lw::MessageAddressee(QStringLiteral("All"));
    f.envelope.subject = pool[int(rng.bounded(int(pool.size())))];
    const qint64 base = rng.bounded(10) == 0 ? -5000 : 1700000000000;
    f.envelope.arrivedAt =
        QDateTime::fromMSecsSinceEpoch(base + qint64(rng.bounded(20)) * 700, Qt::UTC);
    switch (rng.bounded(4)) {
      case 1:
        f.envelope.writtenAt = lw::NaiveDateTime(2023, 11, 14, 22, 13, int(rng.bounded(3)));
        break;
      case 2:
        f.envelope.writtenAt = lw::NaiveDateTime(1970, 1, 1, 0, 0, 1);
        break;
      default:
        break;
    }
    if (i % 3 == 0) f.envelope.msgId = lw::FtnMsgId(QStringLiteral("2:5020/1"), QString::number(i));
    if (i % 3 == 1 && i > 3)
      f.envelope.replyTo =
          lw::FtnReplyId(QStringLiteral("2:5020/1"), QString::number(int(rng.bounded(i))));
    if (i % 3 == 2) {
      f.envelope.nntpMessageId = QStringLiteral("<%1@test>").arg(i);
      if (i > 10) f.envelope.references = {QStringLiteral("<%1@test>").arg(i - 1 - i % 4)};
    }
    const QString body = QStringLiteral("body");
    f.body = lw::EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
    return IncomingMessage(f);
  }

  // `count` random messages in group 1 (and a few in group 2), some read, some with written times
  // stored in the other forms a file may hold.
  void fill(int count) {
    for (int i = 0; i < count; ++i) {
      const qint64 id = runTask(repo.insert(i % 10 == 9 ? 2 : 1, randomMessage(i)));
      const int pick = int(rng.bounded(8));
      if (pick == 0) exec("UPDATE messages SET is_read = 1 WHERE id = ?", {id});
      if (pick == 1)
        exec("UPDATE messages SET written_at = '2021-02-30T10:00:00' WHERE id = ?", {id});
      if (pick == 2)
        exec("UPDATE messages SET written_at = '2023-11-14T22:13:01.900' WHERE id = ?", {id});
      if (pick == 3)
        exec("UPDATE messages SET written_at = '2023-11-15T01:13:00+03:00' WHERE id = ?", {id});
    }
  }

  QList<MessageSummary> sorted(MessageOrder order, bool descending, bool unreadOnly) {
    QList<MessageSummary> all =
        runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
    if (unreadOnly) all.removeIf([](const MessageSummary& m) { return m.state().isRead(); });
    const auto cmp = lw::messageComparator(order, descending);
    std::sort(all.begin(), all.end(),
              [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
    return all;
  }

  template <typename T>
  T first(const lw::EventStream<T>& stream) {
    return runTask(lw::firstValue(stream));
  }

  // A random row's thread identities (seeded) among `count` rows: a MSGID from a pool of half
  // their number (so that many repeat), or an NNTP id, or none; a reply by REPLY or by references
  // to rows before, after and missing, or none (cycles among them).
  static void addRandomThreadIdentities(QRandomGenerator& rng, QJsonObject& r, int count) {
    const int shape = int(rng.bounded(10));
    if (shape < 7) r[QStringLiteral("m")] = QString::number(rng.bounded(count / 2), 16);
    if (shape >= 7 && shape < 9)
      r[QStringLiteral("n")] = QStringLiteral("<%1@r>").arg(rng.bounded(count));
    if (rng.bounded(4) != 0) {
      if (rng.bounded(3) != 0)
        r[QStringLiteral("p")] = QString::number(rng.bounded(count * 2 / 3), 16);
      else
        r[QStringLiteral("refs")] = QStringLiteral("[\"<%1@r>\"]").arg(rng.bounded(count));
    }
  }

  // The statements the connection runs (not those of triggers), while tracing.
  struct Statements {
    QMutex mutex;
    QStringList texts;
    static int callback(unsigned type, void* self, void* stmt, void* text) {
      if (type != SQLITE_TRACE_STMT) return 0;
      if (text && QByteArray(static_cast<const char*>(text)).startsWith("--")) return 0;
      auto* statements = static_cast<Statements*>(self);
      const QMutexLocker lock(&statements->mutex);
      statements->texts << QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
      return 0;
    }
    QStringList take() {
      const QMutexLocker lock(&mutex);
      return std::exchange(texts, {});
    }
  } statements;
  void trace(bool on) {
    runTask(db->worker().run([this, on](SqlConnection& c) {
      if (on)
        sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &Statements::callback, &statements);
      else
        sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
    }));
  }

  // The plan of a traced statement, one line a step, made with its parameters unbound (NULL), as
  // the plan is made before they are bound.
  QString queryPlan(const QString& sql) {
    const QByteArray explain = "EXPLAIN QUERY PLAN " + sql.toUtf8();
    return runTask(db->worker().run([explain](SqlConnection& c) {
      sqlite3_stmt* stmt = nullptr;
      QString out;
      if (sqlite3_prepare_v2(c.handle(), explain.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(c.handle()));
      while (sqlite3_step(stmt) == SQLITE_ROW)
        out +=
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3))) + u'\n';
      sqlite3_finalize(stmt);
      return out;
    }));
  }
};

}  // namespace message_list_index_test_detail

using message_list_index_test_detail::MessageListIndexTest;

TEST_F(MessageListIndexTest, PagesWindowsAndWatchesEqualTheWholeGroupSortedInMemory) {
  fill(260);
  for (MessageOrder order : message_list_index_test_detail::allOrders) {
    for (bool descending : {false, true}) {
      const std::string what =
          lw::enumName(order).toStdString() + (descending ? " descending" : " ascending");
      const QList<MessageSummary> all = sorted(order, descending, false);
      EXPECT_EQ(
          message_list_index_test_detail::listedIds(first(repo.watchGroup(1, order, descending))),
          message_list_index_test_detail::listedIds(all))
          << what;
      EXPECT_EQ(message_list_index_test_detail::listedIds(
                    first(repo.watchGroup(1, order, descending, true))),
                message_list_index_test_detail::listedIds(sorted(order, descending, true)))
          << what;

      // Page by page against paging the sorted list: same rows, same cursors.
      std::optional<QString> cursor;
      int pages = 0;
      do {
        const auto want = lw::pageSorted(all, cursor, descending, 9, order);
        const auto got = runTask(repo.getPage(1, 9, order, cursor, descending));
        ASSERT_EQ(message_list_index_test_detail::listedIds(got.items),
                  message_list_index_test_detail::listedIds(want.items))
            << what << " page " << pages;
        ASSERT_EQ(got.nextCursor, want.nextCursor) << what << " page " << pages;
        const MessageWindow window =
            first(repo.watchGroupWindow(1, order, descending, false, cursor, 9));
        EXPECT_EQ(message_list_index_test_detail::listedIds(window.items),
                  message_list_index_test_detail::listedIds(want.items))
            << what << " window " << pages;
        EXPECT_EQ(window.nextCursor, want.nextCursor) << what << " window " << pages;
        EXPECT_EQ(window.total, all.size());
        cursor = got.nextCursor;
        ++pages;
      } while (cursor);
      EXPECT_EQ(pages, (all.size() + 8) / 9) << what;

      // A cursor from inside a run of equal keys starts right after its row.
      const qsizetype middle = all.size() / 2;
      const QString inside =
          lw::pageCursor(lw::messageSortKey(order, all[middle]), all[middle].id());
      const auto after = runTask(repo.getPage(1, 5, order, inside, descending));
      EXPECT_EQ(message_list_index_test_detail::listedIds(after.items),
                message_list_index_test_detail::listedIds(all.mid(middle + 1, 5)))
          << what;
    }
  }
}

TEST_F(MessageListIndexTest, EveryOrderReadsItsIndexWithoutSorting) {
  fill(20);
  for (MessageOrder order : message_list_index_test_detail::allOrders) {
    for (bool descending : {false, true}) {
      const QString key = lw::messageOrderKeySql(order);
      const QString dir = descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
      const QString sql =
          QStringLiteral(
              "EXPLAIN QUERY PLAN SELECT * FROM messages WHERE group_id = 1 AND %1 >= 0 "
              "ORDER BY %1 %2, id %2 LIMIT 10")
              .arg(key, dir);
      const QList<lw::SqlRow> plan =
          runTask(db->worker().run([sql](SqlConnection& c) { return c.select(sql); }));
      QString text;
      for (const lw::SqlRow& r : plan) text += r.at(3).toText() + u'\n';
      EXPECT_FALSE(text.contains(QStringLiteral("TEMP B-TREE"))) << text.toStdString();
      EXPECT_TRUE(text.contains(QStringLiteral("USING INDEX idx_messages_group_")))
          << text.toStdString();
    }
  }
}

// Every statement that the lists, thread keys, quick filter, searches and purges run against
// messages reads an index range (or rows by id), never the whole table or a whole index, so that a
// dropped index cannot turn one of them into a scan unseen; the quick filter's walk of a group's ids
// reads the (group_id, is_read) index alone, in its order.
TEST_F(MessageListIndexTest, EveryQueryOfTheListsAndSearchesReadsAnIndexRange) {
  fill(200);
  runTask(repo.setStarred(3, true));
  for (const bool mostlyRead : {false, true}) {
    if (mostlyRead) {
      trace(false);
      exec("UPDATE messages SET is_read = (id % 7 <> 0)");
    }
    trace(true);
    for (MessageOrder order : message_list_index_test_detail::allOrders)
      for (const bool descending : {false, true})
        for (const bool unreadOnly : {false, true}) {
          const lw::MessageListSpec spec{lw::MessageListScope::group(1), order, descending,
                                         unreadOnly};
          const auto page = runTask(repo.getListPage(spec, 10));
          ASSERT_TRUE(page.nextCursor.has_value());
          runTask(repo.getListPage(spec, 10, page.nextCursor));
          first(repo.watchListWindow(spec, std::nullopt, 10));
        }
    runTask(repo.threadKeys(1, mostlyRead));
    runTask(repo.queryUnreadIds(1));
  }
  for (const char* text : {"a", "ab", "z", "Re: a", "smile", "\xd0\xbc\xd0\xb8\xd1\x80"})
    runTask(repo.quickFilterIds(1, QString::fromUtf8(text)));
  for (const char* text : {"a", "smile", "re"}) {
    runTask(repo.searchText(QString::fromUtf8(text), 1, std::nullopt, std::nullopt, 5));
    runTask(repo.searchText(QString::fromUtf8(text), 1, std::nullopt, std::nullopt, 200));
  }
  for (const lw::MessageListScope& scope :
       {lw::MessageListScope::personal(1, QStringLiteral("ann point")),
        lw::MessageListScope::starred(1)})
    first(repo.watchListWindow({scope, MessageOrder::byDate, false, false}, std::nullopt, 4));
  for (const lw::MessageListScope& scope :
       {lw::MessageListScope::group(1), lw::MessageListScope::personal(1, QStringLiteral("All")),
        lw::MessageListScope::starred(1)})
    for (const std::optional<qint64> hidden :
         {std::optional<qint64>(), std::optional<qint64>(-100)})
      first(repo.watchListIds({scope, MessageOrder::bySubject, false, false}, {hidden, true}));
  runTask(repo.purgeGroup(2, {}, 5, QDateTime::fromMSecsSinceEpoch(1700000005000, Qt::UTC), true));
  trace(false);

  // A table scan reads "SCAN messages" (or its alias), a whole index "SCAN ... USING ... INDEX".
  static const QRegularExpression scan(QStringLiteral("^SCAN (messages|m)( |$)"));
  QSet<QString> seen;
  int walks = 0;
  for (const QString& sql : statements.take()) {
    if (!sql.contains(QRegularExpression(QStringLiteral("\\bmessages\\b"))) || seen.contains(sql))
      continue;
    seen.insert(sql);
    const QString plan = queryPlan(sql);
    for (const QString& line : plan.split(u'\n', Qt::SkipEmptyParts))
      EXPECT_FALSE(scan.match(line.trimmed()).hasMatch()) << sql.toStdString() << "\n"
                                                          << plan.toStdString();
    if (sql.contains(u"id BETWEEN")) {
      EXPECT_TRUE(plan.contains(u"COVERING INDEX idx_messages_group_read")) << plan.toStdString();
      EXPECT_FALSE(plan.contains(u"TEMP B-TREE")) << plan.toStdString();
      ++walks;
    }
  }
  EXPECT_GT(seen.size(), 20);
  EXPECT_GT(walks, 0) << "the quick filter walked no group's ids";
}

TEST_F(MessageListIndexTest, ThreadKeysFlattenToTheRowsOfTheSummaries) {
  fill(240);
  // A cycle of replies and a reply to itself.
  exec(
      "UPDATE messages SET reply_origin = '2:5020/1', reply_serial = '3' WHERE msgid_serial = '0'");
  exec(
      "UPDATE messages SET reply_origin = '2:5020/1', reply_serial = '6' WHERE msgid_serial = '6'");
  // Identities in the other forms rows may hold: references with blanks, escapes and letters
  // beyond ASCII; identities beyond ASCII, and bytes that are no UTF-8 (two that decode alike read
  // as one text).
  const QList<std::pair<int, const char*>> edits{
      {2, "nntp_references = '[ \"<5@test>\" , \"<14@test>\" ]'"},
      {5, "nntp_references = '[\"<x@test>\",\"<8@test>\"]'"},
      {8, "nntp_references = '[\"<a\\\"b@test>\",\"<11@test>\"]'"},
      {20, "nntp_message_id = '<\u0436@test>'"},
      {23, "nntp_references = '[\"<\u0436@test>\"]'"},
      {26, "nntp_references = '[\"<\\u0436@test>\"]'"},
      {3, "msgid_serial = CAST(X'FF41' AS TEXT)"},
      {4, "reply_origin = '2:5020/1', reply_serial = CAST(X'FE41' AS TEXT)"},
      {6, "msgid_serial = '\u0436\u0436'"},
      {7, "reply_origin = '2:5020/1', reply_serial = '\u0436\u0436'"},
  };
  for (const auto& [k, set] : edits)
    exec(QStringLiteral("UPDATE messages SET %1 WHERE id = (SELECT id FROM messages WHERE group_id "
                        "= 1 ORDER BY id LIMIT 1 OFFSET %2)")
             .arg(QString::fromUtf8(set), QString::number(k)));
  const QList<MessageSummary> all =
      runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
  const QList<lw::MessageThreadKey> keys = runTask(repo.threadKeys(1));
  ASSERT_EQ(keys.size(), all.size());
  for (bool byActivity : {false, true}) {
    for (bool newestFirst : {false, true}) {
      QList<lw::ThreadRow<qint64>> want;
      for (const auto& row : lw::flattenMessageThreads(all, byActivity, newestFirst))
        want.append({row.item.id(), row.depth, row.orphan});
      const auto got = lw::flattenThreadKeys(keys, byActivity, newestFirst);
      EXPECT_EQ(got, want) << byActivity << newestFirst;
    }
  }
  // Unread only: the read messages' replies lose their parents (orphans) or their thread.
  exec("UPDATE messages SET is_read = 1 WHERE id % 3 = 0 OR id % 7 = 2");
  QList<MessageSummary> unread;
  for (const MessageSummary& m :
       runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1))))
    if (!m.state().isRead()) unread << m;
  const QList<lw::MessageThreadKey> unreadKeys = runTask(repo.threadKeys(1, true));
  ASSERT_EQ(unreadKeys.size(), unread.size());
  ASSERT_LT(unread.size(), all.size());
  for (bool byActivity : {false, true}) {
    for (bool newestFirst : {false, true}) {
      QList<lw::ThreadRow<qint64>> want;
      for (const auto& row : lw::flattenMessageThreads(unread, byActivity, newestFirst))
        want.append({row.item.id(), row.depth, row.orphan});
      EXPECT_EQ(lw::flattenThreadKeys(unreadKeys, byActivity, newestFirst), want)
          << "unread only " << byActivity << newestFirst;
    }
  }
  const message_list_index_test_detail::Ids some{keys[5].id, keys[1].id, 999999, keys[3].id};
  EXPECT_EQ(message_list_index_test_detail::listedIds(runTask(repo.getSummaries(some))),
            (message_list_index_test_detail::Ids{keys[5].id, keys[1].id, keys[3].id}));
}

// The quick filter's texts read alone are those of the summaries: subjects, and addressees with
// and without FTN and raw addresses (each FTN address in the form it was written), in the order
// asked, the ids not stored left out.
TEST_F(MessageListIndexTest, FilterTextsAreTheSummariesTextsInTheOrderAsked) {
  using lw::FtnAddress;
  using lw::MessageAddressee;
  const MessageAddressee addressees[] = {
      MessageAddressee(QStringLiteral("All")),
      MessageAddressee(QString::fromUtf8("Ёлка Пр"),
                       FtnAddress::tryParse(QStringLiteral("2:5020/1.0"))),
      MessageAddressee(QStringLiteral("Bob"),
                       FtnAddress::tryParse(QStringLiteral(" 1:2/03@FidoNet "))),
      MessageAddressee(QStringLiteral("Eve"), std::nullopt, QStringLiteral("Eve@Example.ORG")),
      MessageAddressee(QStringLiteral("Nil"), std::nullopt, QString()),
      MessageAddressee(QString(), FtnAddress::tryParse(QStringLiteral("2:5030/7")),
                       QStringLiteral("x@y")),
  };
  const QString subjects[] = {QString(), QString::fromUtf8("РџСЂРёРІРµС‚ all"),
                              QString::fromUtf8("\xF0\x9F\x98\x80 a-b_c"),
                              QStringLiteral("Re: *ab*")};
  QList<qint64> ids;
  for (int i = 0; i < 12; ++i) {
    IncomingMessage::Fields f;
    f.envelope.from = addressees[i % 6];
    f.envelope.to = addressees[(i + 2) % 6];
    f.envelope.subject = subjects[i % 4];
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1000, Qt::UTC);
    f.body = lw::EncodedText(QStringLiteral("b"), "b", QStringLiteral("utf-8"));
    ids.append(runTask(repo.insert(1 + i % 2, IncomingMessage(f))));
  }
  const QList<qint64> asked{ids[7],  ids[0], 999999, ids[11], ids[3], ids[4], ids[1],
                            ids[10], ids[2], ids[5], ids[6],  ids[8], ids[9]};
  const QList<MessageSummary> whole = runTask(repo.getSummaries(asked));
  const QList<MessageSummary> texts = runTask(repo.filterTexts(asked));
  ASSERT_EQ(texts.size(), whole.size());
  ASSERT_EQ(texts.size(), 12);
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const MessageSummary& t = texts[i];
    const MessageSummary& w = whole[i];
    EXPECT_EQ(t.id(), w.id());
    EXPECT_EQ(t.groupId(), w.groupId());
    EXPECT_EQ(t.subject(), w.subject()) << i;
    for (const auto& [got, want] : {std::pair(&t.from(), &w.from()), std::pair(&t.to(), &w.to())}) {
      EXPECT_EQ(*got, *want) << i;
      EXPECT_EQ(got->display(), want->display()) << i;
      EXPECT_EQ(lw::searchAddresseeText(*got), lw::searchAddresseeText(*want)) << i;
    }
  }
}

TEST_F(MessageListIndexTest, ThreadKeysOfAGroupLargeEnoughToNumberOnAThreadOfItsOwn) {
  // 12,000 messages (about 20,000 identities, beyond two blocks of the reader): replies to earlier
  // and later messages, to messages not there, shared MSGIDs, and by references.
  runTask(db->worker().run([](SqlConnection& c) {
    c.transaction([&c] {
      QRandomGenerator rng(42);
      for (int i = 0; i < 12000; ++i) {
        const int pick = int(rng.bounded(6));
        const lw::SqlValue serial = pick == 5 ? lw::SqlValue(QString::number(rng.bounded(50)))
                                              : lw::SqlValue(QString::number(i, 16));
        const lw::SqlValue reply =
            pick <= 1 ? lw::SqlValue(QString::number(rng.bounded(i + 2 + (pick == 1) * 1000), 16))
                      : lw::SqlValue();
        const QString references = pick == 2
                                       ? QStringLiteral("[\"<%1@x>\"]").arg(rng.bounded(i + 1))
                                       : QStringLiteral("[]");
        c.execute(
            "INSERT INTO messages (group_id, from_name, to_name, subject, written_at, arrived_at, "
            "security, msgid_origin, msgid_serial, nntp_message_id, reply_origin, reply_serial, "
            "nntp_references, is_read) VALUES (1, 'A', 'B', 'S', ?, ?, 'secure', ?, ?, ?, ?, ?, ?, "
            "?)",
            {lw::naiveToText(lw::NaiveDateTime(2024, 1 + int(rng.bounded(12)),
                                               1 + int(rng.bounded(28)), 12, 0, 0)),
             qint64(1700000000000 + i * 250),
             pick == 3 ? lw::SqlValue() : lw::SqlValue(QStringLiteral("2:5020/1")),
             pick == 3 ? lw::SqlValue() : serial, QStringLiteral("<%1@x>").arg(i),
             reply.isNull() ? lw::SqlValue() : lw::SqlValue(QStringLiteral("2:5020/1")), reply,
             references, qint64(rng.bounded(2))});
      }
    });
  }));
  // In date order, as a thread list comes.
  QList<MessageSummary> all =
      runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
  ASSERT_EQ(all.size(), 12000);
  const lw::MessageCompare byDate = lw::messageComparator(lw::MessageOrder::byDate, false);
  std::stable_sort(
      all.begin(), all.end(),
      [&byDate](const MessageSummary& a, const MessageSummary& b) { return byDate(a, b) < 0; });
  for (const bool unreadOnly : {false, true}) {
    QList<MessageSummary> listed;
    for (const MessageSummary& m : all)
      if (!unreadOnly || !m.state().isRead()) listed << m;
    const QList<lw::MessageThreadKey> keys = runTask(repo.threadKeys(1, unreadOnly));
    ASSERT_EQ(keys.size(), listed.size());
    for (bool byActivity : {false, true}) {
      QList<lw::ThreadRow<qint64>> want;
      for (const auto& row : lw::flattenMessageThreads(listed, byActivity, true))
        want.append({row.item.id(), row.depth, row.orphan});
      EXPECT_EQ(lw::flattenThreadKeys(keys, byActivity, true), want) << unreadOnly << byActivity;
    }
  }
}

// A group large enough to have its thread keys read in parts of its id range at once, on several
// connections, and its identities numbered on several threads: its threads are still those of
// its summaries. Ids of another group lie between its own; MSGIDs repeat, replies point before
// and after themselves and to messages not there, some by references.
TEST_F(MessageListIndexTest, ALargeGroupsThreadKeysReadInPartsThreadItAsItsSummariesDo) {
  exec(
      "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 29999) "
      "INSERT INTO messages (group_id, from_name, to_name, subject, written_at, arrived_at, "
      "msgid_origin, msgid_serial, nntp_message_id, reply_origin, reply_serial, nntp_references, "
      "attrs, security, is_read, score) SELECT CASE WHEN i % 7 = 3 THEN 2 ELSE 1 END, 'A', 'All', "
      "'S', CASE WHEN i % 11 = 0 THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%S', 1600000000 + ((i * "
      "7919) % 5000) * 60, 'unixepoch') END, 1700000000000 + (i % 900) * 250, CASE WHEN i % 4 <> 3 "
      "THEN '2:5020/1' END, CASE WHEN i % 4 <> 3 THEN printf('%x', i % 17000) END, CASE WHEN i % "
      "4 = 3 THEN printf('<%d@test>', i) END, CASE WHEN i % 4 = 1 THEN '2:5020/1' END, CASE WHEN "
      "i % 4 = 1 THEN printf('%x', (i * 48271) % 20000) END, CASE WHEN i % 4 = 3 AND i > 500 THEN "
      "printf('[\"<%d@test>\"]', i - 4 * ((i * 13) % 100)) ELSE '[]' END, 0, 'secure', (i * "
      "31) % 5 = 0, CASE WHEN i % 13 = 0 THEN -150 WHEN i % 17 = 0 THEN -5 ELSE 0 END FROM k");
  exec(
      "INSERT OR REPLACE INTO group_message_counts (group_id, total, unread) SELECT group_id, "
      "count(*), sum(is_read = 0) FROM messages GROUP BY group_id");
  using namespace message_list_index_test_detail;
  const QList<MessageSummary> all = sorted(MessageOrder::byDate, false, false);
  ASSERT_EQ(all.size(), 25714);
  const QList<lw::MessageThreadKey> keys = runTask(repo.threadKeys(1, false));
  EXPECT_EQ(lw::flattenThreadKeys(keys, false, false),
            expectedKeys(all, KeysCase{MessageOrder::byDate, true}).rows);
  for (const bool byActivity : {false, true})
    for (const bool unreadOnly : {false, true}) {
      const KeysCase k{MessageOrder::byDate, true, byActivity, byActivity, unreadOnly, -100};
      const ExpectedKeys want = expectedKeys(all, k);
      const lw::MessageRowKeys got = first(repo.watchRowKeys(specOf(k)));
      EXPECT_EQ(got.rows, want.rows) << nameOf(k);
      EXPECT_EQ(got.flags, want.flags) << nameOf(k);
      EXPECT_EQ(got.hiddenUnread, want.hiddenUnread) << nameOf(k);
    }
}

TEST_F(MessageListIndexTest, ALargeGroupsThreadKeysThreadRandomRowsAsTheirSummariesDo) {
  // Random rows (seeded) of a group large enough to be read in parts: MSGIDs drawn from a pool
  // half the group's size (so many repeat, across parts too), replies by REPLY or by references to
  // messages before, after and missing, cycles, rows without identities, equal and absent dates, a
  // third read, a few hidden by score; a second group's rows in between.
  QRandomGenerator rng(125);
  QJsonArray rows;
  constexpr int count = 26000;
  for (int i = 0; i < count; ++i) {
    QJsonObject r;
    r[QStringLiteral("g")] = rng.bounded(9) == 0 ? 2 : 1;
    addRandomThreadIdentities(rng, r, count);
    if (rng.bounded(8) != 0) r[QStringLiteral("w")] = 1600000000 + qint64(rng.bounded(4000)) * 60;
    r[QStringLiteral("a")] = 1700000000000 + qint64(rng.bounded(2000)) * 250;
    r[QStringLiteral("read")] = rng.bounded(3) == 0 ? 0 : 1;
    r[QStringLiteral("score")] = rng.bounded(40) == 0 ? -150 : 0;
    rows.append(r);
  }
  using namespace message_list_index_test_detail;
  insertRowsInIdOrder(rows);
  // In date order, as a thread list comes: where MSGIDs repeat across the parts (read in id
  // order), the oldest message with one takes its replies.
  const QList<MessageSummary> all = sorted(MessageOrder::byDate, false, false);
  ASSERT_GT(all.size(), 20000);
  for (const bool unreadOnly : {false, true}) {
    const QList<lw::MessageThreadKey> keys = runTask(repo.threadKeys(1, unreadOnly));
    for (const bool byActivity : {false, true})
      for (const bool newestFirst : {false, true}) {
        const KeysCase k{MessageOrder::byDate, true, byActivity, newestFirst, unreadOnly};
        EXPECT_EQ(lw::flattenThreadKeys(keys, byActivity, newestFirst), expectedKeys(all, k).rows)
            << nameOf(k);
      }
  }
  for (const bool byActivity : {false, true})
    for (const bool unreadOnly : {false, true}) {
      const KeysCase k{MessageOrder::byDate, true, byActivity, !byActivity, unreadOnly, -100};
      const ExpectedKeys want = expectedKeys(all, k);
      const lw::MessageRowKeys got = first(repo.watchRowKeys(specOf(k)));
      EXPECT_EQ(got.rows, want.rows) << nameOf(k);
      EXPECT_EQ(got.flags, want.flags) << nameOf(k);
      EXPECT_EQ(got.hiddenUnread, want.hiddenUnread) << nameOf(k);
    }
}

TEST_F(MessageListIndexTest, ALargeGroupsThreadKeysThreadItsRowsWhereItsIdsLieUnevenly) {
  // A large group's ids in a long dense run, then a gap held by another group wider than the
  // share of one part, then a few rows at the end: parts of many rows, a part of none and one of
  // a few are read, and replies reach across them both ways (to a MSGID the first rows repeat
  // and the last ones take first in id order, and from the last rows back).
  QRandomGenerator rng(1251);
  QJsonArray rows;
  constexpr int count = 24000;
  for (int i = 0; i < count; ++i) {
    QJsonObject r;
    const bool tail = i >= count - 10;
    r[QStringLiteral("g")] = i < 20100 || tail ? 1 : 2;
    r[QStringLiteral("m")] = QString::number(tail ? i % 7 : rng.bounded(12000), 16);
    if (rng.bounded(4) != 0)
      r[QStringLiteral("p")] = QString::number(rng.bounded(tail ? 12000 : 14), 16);
    r[QStringLiteral("w")] = 1600000000 + qint64(rng.bounded(4000)) * 60;
    r[QStringLiteral("a")] = qint64(1700000000000);
    r[QStringLiteral("read")] = i % 3 == 0 ? 1 : 0;
    r[QStringLiteral("score")] = 0;
    rows.append(r);
  }
  using namespace message_list_index_test_detail;
  insertRowsInIdOrder(rows);
  // In date order, as a thread list comes.
  const QList<MessageSummary> all = sorted(MessageOrder::byDate, false, false);
  ASSERT_EQ(all.size(), 20110);
  for (const bool unreadOnly : {false, true}) {
    const QList<lw::MessageThreadKey> keys = runTask(repo.threadKeys(1, unreadOnly));
    for (const bool byActivity : {false, true}) {
      const KeysCase k{MessageOrder::byDate, true, byActivity, false, unreadOnly};
      EXPECT_EQ(lw::flattenThreadKeys(keys, byActivity, false), expectedKeys(all, k).rows)
          << nameOf(k);
    }
  }
}

TEST_F(MessageListIndexTest, ALargeGroupsTimeOrdersReadInPartsEqualItsRowsSortedInMemory) {
  // A group large enough to have its ids read in parts of its key range at once: written times
  // crowd into a few hours (many ties across the parts' bounds), some are absent (the arrival
  // stands in), a few lie decades before or after the rest; arrivals crowd into a minute; a run
  // of another group's rows in the middle of the id range.
  QRandomGenerator rng(1252);
  QJsonArray rows;
  constexpr int count = 30000;
  for (int i = 0; i < count; ++i) {
    QJsonObject r;
    r[QStringLiteral("g")] = (i >= 9000 && i < 13000) || rng.bounded(9) == 0 ? 2 : 1;
    const int pick = int(rng.bounded(200));
    if (pick == 0)
      r[QStringLiteral("w")] = qint64(315532800);
    else if (pick == 1)
      r[QStringLiteral("w")] = qint64(4070908800);
    else if (pick > 15)
      r[QStringLiteral("w")] = 1600000000 + qint64(rng.bounded(30)) * 3600;
    r[QStringLiteral("a")] = 1700000000000 + qint64(rng.bounded(60000));
    r[QStringLiteral("read")] = rng.bounded(3) == 0 ? 0 : 1;
    r[QStringLiteral("score")] = rng.bounded(40) == 0 ? -150 : 0;
    rows.append(r);
  }
  using namespace message_list_index_test_detail;
  insertRowsInIdOrder(rows);
  const QList<MessageSummary> all = sorted(MessageOrder::byDate, false, false);
  ASSERT_GT(all.size(), 20000);
  for (const MessageOrder order : {MessageOrder::byDate, MessageOrder::byArrival})
    for (const bool descending : {false, true})
      for (const bool unreadOnly : {false, true}) {
        KeysCase k{order, false, false, descending, unreadOnly, -100};
        const ExpectedKeys want = expectedKeys(all, k);
        const lw::MessageRowKeys got = first(repo.watchRowKeys(specOf(k)));
        ASSERT_EQ(got.rows, want.rows) << nameOf(k);
        EXPECT_EQ(got.flags, want.flags) << nameOf(k);
        EXPECT_EQ(got.hiddenUnread, want.hiddenUnread) << nameOf(k);
      }
}

TEST_F(MessageListIndexTest, ThreadKeysReadTheirIndexAlone) {
  fill(20);
  for (const QString& unread : {QString(), QStringLiteral(" AND is_read = 0")}) {
    const QString sql = QStringLiteral(
                            "EXPLAIN QUERY PLAN SELECT id, is_read, fido_date_key(written_at, "
                            "arrived_at), ") +
                        lw::messageThreadHashSql() + QStringLiteral(", ") +
                        lw::messageThreadParentHashSql() +
                        QStringLiteral(
                            " FROM messages INDEXED BY idx_messages_group_thread_hashes "
                            "WHERE group_id = 1") +
                        unread + QStringLiteral(" ORDER BY id");
    QString text;
    for (const lw::SqlRow& r :
         runTask(db->worker().run([sql](SqlConnection& c) { return c.select(sql); })))
      text += r.at(3).toText() + u'\n';
    EXPECT_TRUE(text.contains(QStringLiteral("COVERING INDEX idx_messages_group_thread_hashes")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("TEMP B-TREE"))) << text.toStdString();
  }
}

TEST_F(MessageListIndexTest, ReferencesThatAreNoListFailTheThreadKeysAsTheSummariesFail) {
  fill(12);
  // Written without failing; read, the summary and the thread keys fail alike.
  const QList<const char*> references{"[\"<1@test>\", 5]", "{\"a\": 1}", "[\"<1@test>\""};
  for (const char* bad : references) {
    exec(
        "UPDATE messages SET reply_origin = NULL, nntp_references = ? WHERE id = (SELECT MIN(id) "
        "FROM messages WHERE group_id = 1)",
        {QString::fromUtf8(bad)});
    QString summaryError, keysError;
    try {
      runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
    } catch (const lw::Error& e) {
      summaryError = e.message();
    }
    try {
      runTask(repo.threadKeys(1));
    } catch (const lw::Error& e) {
      keysError = e.message();
    }
    EXPECT_FALSE(summaryError.isEmpty()) << bad;
    EXPECT_EQ(keysError, summaryError) << bad;
  }
  exec("UPDATE messages SET nntp_references = '[]'");
  EXPECT_EQ(runTask(repo.threadKeys(1)).size(),
            runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1))).size());
}

TEST(MessageSortKeys, StoredDateTextsReadInPlaceGiveTheKeysOfTheGeneralReading) {
  // Years at the leap rules and the ends of the range, months and days from 0 to past their ends,
  // times at and past their ends: every text of the stored shape is decided in place, as the
  // general reading decides it, its key and its chrono time; other shapes are left to the general
  // reading.
  const lw::SqlValue arrived(qint64(-1500));
  for (int year : {0, 1, 4, 100, 400, 1600, 1900, 1969, 1970, 2000, 2023, 2024, 2100, 9999}) {
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day) {
        for (const char* time : {"00:00:00", "23:59:59", "24:00:00", "12:60:00", "12:00:60"}) {
          const QString text =
              QStringLiteral("%1-%2-%3T%4")
                  .arg(QString::number(year).rightJustified(4, u'0'),
                       QString::number(month).rightJustified(2, u'0'),
                       QString::number(day).rightJustified(2, u'0'), QString::fromLatin1(time));
          const auto inPlace = lw::dateKeyOfStoredText(text.toUtf8(), arrived);
          ASSERT_TRUE(inPlace) << text.toStdString();
          ASSERT_EQ(*inPlace, lw::dateKeyOfColumns(lw::SqlValue(text), arrived))
              << text.toStdString();
          const lw::RowTimes times = lw::rowTimesOfColumns(text.toUtf8(), -1500);
          ASSERT_EQ(times.dateKey, *inPlace) << text.toStdString();
          ASSERT_EQ(times.chrono, lw::chronoMillisOfColumns(text.toUtf8(), -1500))
              << text.toStdString();
        }
      }
    }
  }
  for (const char* text : {"2023-11-14T22:13:01.900", "2023-11-14 22:13:01", "2023-1a-14T22:13:01",
                           "+023-11-14T22:13:01",
                           "\xD9\xA2"
                           "23-11-14T22:13:01",
                           ""}) {
    EXPECT_FALSE(lw::dateKeyOfStoredText(text, arrived)) << text;
    // Both times of the row at once are those of the general reading.
    const lw::RowTimes times = lw::rowTimesOfColumns(text, -1500);
    EXPECT_EQ(times.dateKey, lw::dateKeyOfColumns(lw::SqlValue(QString::fromUtf8(text)), arrived))
        << text;
    EXPECT_EQ(times.chrono, lw::chronoMillisOfColumns(text, -1500)) << text;
  }
  const lw::RowTimes none = lw::rowTimesOfColumns(QByteArrayView(), -1500);
  EXPECT_EQ(none.dateKey, lw::dateKeyOfColumns(lw::SqlValue(), arrived));
  EXPECT_EQ(none.chrono, -1500);
}

TEST(MessageSortKeys, TheIndexesDateKeyFunctionGivesTheKeysOfTheGeneralReading) {
  // What the indexes store for a row (fido_date_key, arguments read in place) against the general
  // reading of the same columns: the stored form, a date that is not in the calendar, other
  // shapes and types, and missing values.
  lw::SqlConnection c(QStringLiteral(":memory:"));
  const lw::SqlValue none;
  const struct {
    lw::SqlValue written, arrived;
  } cases[] = {
      {"2023-11-14T22:13:01", qint64(5000)},
      {"1969-12-31T23:59:59", qint64(5000)},
      {"2023-02-29T10:00:00", qint64(-1500)},
      {"2024-02-29T10:00:00", qint64(-1500)},
      {"2023-11-14 22:13:01", qint64(1000)},
      {"2023-11-14T22:13:01.900", qint64(1000)},
      {"\xD9\xA2"
       "023-11-14T22:13:01",
       qint64(1000)},
      {"not a date", qint64(-1)},
      {"", qint64(2500)},
      {"2023-11-14T22:13:01", none},
      {"2023-13-14T22:13:01", none},
      {none, qint64(7999)},
      {none, none},
      {qint64(20231114), qint64(1000)},
      {QByteArray("2023-11-14T22:13:01"), qint64(1000)},
  };
  int n = 0;
  for (const auto& [written, arrived] : cases) {
    SCOPED_TRACE(n++);
    const std::optional<lw::SqlRow> row =
        c.selectOne(QStringLiteral("SELECT fido_date_key(?, ?)"), {written, arrived});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->at(0).toInteger(), lw::dateKeyOfColumns(written, arrived));
  }
}

TEST_F(MessageListIndexTest, AWindowIsReadAgainWithItsCountsAfterACommit) {
  fill(40);
  const QList<MessageSummary> unread = sorted(MessageOrder::byArrival, true, true);
  ASSERT_GE(unread.size(), 6);
  QList<MessageWindow> seen;
  auto sub = repo.watchGroupWindow(1, MessageOrder::byArrival, true, true, std::nullopt, 4)
                 .listen([&seen](const MessageWindow& w) { seen << w; });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(message_list_index_test_detail::listedIds(seen[0].items),
            message_list_index_test_detail::listedIds(unread.mid(0, 4)));
  EXPECT_EQ(seen[0].total, unread.size());
  EXPECT_EQ(seen[0].unread, unread.size());

  runTask(repo.markRead({unread[1].id()}, true));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(message_list_index_test_detail::listedIds(seen[1].items),
            (message_list_index_test_detail::Ids{unread[0].id(), unread[2].id(), unread[3].id(),
                                                 unread[4].id()}));
  EXPECT_EQ(seen[1].unread, unread.size() - 1);
  sub.cancel();

  EXPECT_THROW(repo.watchGroupWindow(1, MessageOrder::bySubject, false, false,
                                     QStringLiteral("{\"k\":1,\"id\":2}"), 4),
               lw::TypeError);
}

TEST_F(MessageListIndexTest, GroupCountsEqualCountingAfterEveryKindOfWrite) {
  // The counts the triggers keep against counting the messages; a group emptied keeps a row of
  // zeros, and a group never written has none.
  auto mismatches = [this] {
    const QString sql = QStringLiteral(
        "SELECT g, SUM(t), SUM(u), SUM(ct), SUM(cu) FROM ("
        "SELECT group_id AS g, total AS t, unread AS u, 0 AS ct, 0 AS cu FROM group_message_counts "
        "UNION ALL SELECT group_id, 0, 0, COUNT(*), SUM(is_read = 0) FROM messages GROUP BY "
        "group_id) GROUP BY g HAVING SUM(t) != SUM(ct) OR SUM(u) != SUM(cu)");
    return runTask(db->worker().run([sql](SqlConnection& c) { return c.select(sql).size(); }));
  };
  auto ids = [this](const QString& where) {
    const QString sql = QStringLiteral("SELECT id FROM messages WHERE ") + where;
    return runTask(db->worker().run([sql](SqlConnection& c) {
      QList<qint64> out;
      for (const lw::SqlRow& r : c.select(sql)) out << r.at(0).toInteger();
      return out;
    }));
  };
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 25; ++i) {
      const qint64 group = 1 + qint64(rng.bounded(4));
      const qint64 id = runTask(repo.insert(group, randomMessage(round * 25 + i)));
      if (rng.bounded(3) == 0) runTask(repo.markRead({id}, true));
    }
    const QList<qint64> all = ids(QStringLiteral("1"));
    auto some = [&](int n) {
      QList<qint64> out;
      for (int k = 0; k < n && !all.isEmpty(); ++k) out << all[int(rng.bounded(int(all.size())))];
      return out;
    };
    runTask(repo.markRead(some(8), true));
    runTask(repo.markRead(some(5), false));
    runTask(repo.remove(some(6)));
    // Moves between groups, one with a read change in the same statement, and no-op updates.
    for (qint64 id : some(6))
      exec("UPDATE messages SET group_id = ? WHERE id = ?", {1 + qint64(rng.bounded(4)), id});
    for (qint64 id : some(3))
      exec("UPDATE messages SET group_id = 4, is_read = 1 - is_read WHERE id = ?", {id});
    exec("UPDATE messages SET is_read = is_read, subject = subject || '.' WHERE group_id = 2");
    exec("UPDATE messages SET is_read = 1 - is_read WHERE id % 7 = ?", {round % 7});
    if (round == 6) exec("DELETE FROM messages WHERE group_id = 3");
    ASSERT_EQ(mismatches(), 0) << "round " << round;
  }
  exec("DELETE FROM messages WHERE group_id = 3");
  EXPECT_EQ(mismatches(), 0);
  const lw::GroupCounts counts = first(lw::DriftGroupRepository(*db).watchCounts(1));
  const auto counted = runTask(db->worker().run([](SqlConnection& c) {
    return *c.selectOne("SELECT COUNT(*), SUM(is_read = 0) FROM messages WHERE group_id = 1");
  }));
  EXPECT_EQ(counts.total(), counted.at(0).toInteger());
  EXPECT_EQ(counts.unread(), counted.at(1).toInteger());
  const MessageWindow empty =
      first(repo.watchGroupWindow(3, MessageOrder::byArrival, false, false, std::nullopt, 5));
  EXPECT_EQ(empty.total, 0);
  EXPECT_EQ(first(repo.watchGroupWindow(99, MessageOrder::byArrival, false, true, std::nullopt, 5))
                .unread,
            0);
}

TEST_F(MessageListIndexTest, SubstringSearchInSqlEqualsTheMatcherInMemory) {
  fill(300);
  // Addresses in the forms a file holds: written as the parser would not write them, in upper
  // case, as e-mail, or empty.
  exec("UPDATE messages SET from_ftn = '2:5020/' || (id % 7) || '.0' WHERE id % 4 = 0");
  exec("UPDATE messages SET from_ftn = '2:5050/' || (id % 5) WHERE id % 4 = 1");
  exec("UPDATE messages SET from_raw = 'User' || (id % 3) || '@Example.ORG' WHERE id % 4 = 2");
  exec("UPDATE messages SET to_ftn = '1:2/3', to_name = 'Всем' WHERE id % 6 = 0");
  exec("UPDATE messages SET to_raw = '' WHERE id % 6 = 1");
  // Characters a row must hold as they are for the scan to consider it: in subjects, in raw
  // addresses and in the domain of an address (which the display shows lower-cased or not).
  exec("UPDATE messages SET subject = subject || ' *ab* x!' WHERE id % 5 = 0");
  exec("UPDATE messages SET from_raw = 'Wow!' || (id % 3) || '@Example.ORG' WHERE id % 8 = 2");
  exec("UPDATE messages SET to_ftn = '2:5020/' || (id % 4) || '@Fido-Net' WHERE id % 9 = 0");
  const QList<MessageSummary> all =
      runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
  auto newestFirst = [](QList<MessageSummary> list, qsizetype cap) {
    std::sort(list.begin(), list.end(), [](const MessageSummary& a, const MessageSummary& b) {
      const qint64 ta = a.arrivedAt().toMSecsSinceEpoch(), tb = b.arrivedAt().toMSecsSinceEpoch();
      return ta != tb ? ta > tb : a.id() > b.id();
    });
    return list.mid(0, cap);
  };
  // Without tokens (only the substring part) and with tokens (the full-text part besides).
  const char* needles[] = {"2:5050/",
                           ".0",
                           ", 2:",
                           "@example.org",
                           "<",
                           "ё:",
                           "Re:",
                           "ПРИВЕТ!",
                           "a, ",
                           ":",
                           "\xF0\x9F\x98\x80 s",
                           "ab*",
                           "*",
                           "b* X!",
                           "!",
                           "wow!1@",
                           "fido-net",
                           "o-n",
                           "a!",
                           "abc*",
                           "привет*"};
  for (const char* needle : needles) {
    const QString query = QString::fromUtf8(needle);
    const lw::SearchMatcher matcher(query);
    ASSERT_TRUE(matcher.legacy()) << needle;
    for (int cap : {5, 200}) {
      QHash<qint64, MessageSummary> want;
      for (const MessageSummary& m : all)
        if (matcher.matchesLegacy(m)) want.insert(m.id(), m);
      if (lw::ftsMatchQuery(query)) {
        const QString tokens = lw::searchTokens(query).join(u' ');
        for (const MessageSummary& m :
             runTask(repo.searchText(tokens, 1, std::nullopt, std::nullopt, 200)))
          want.insert(m.id(), m);
      }
      EXPECT_EQ((message_list_index_test_detail::listedIds(
                    runTask(repo.searchText(query, 1, std::nullopt, std::nullopt, cap)))),
                message_list_index_test_detail::listedIds(newestFirst(want.values(), cap)))
          << needle << " cap " << cap;
    }
  }
}

TEST_F(MessageListIndexTest, TextSearchGivesTheFirstMatchesNewestFirstWhicheverWayItReads) {
  // Every body holds "body", so that query walks the group's arrival index; the rarer ones read
  // each match; where arrivals follow the rowids, group 1 (which holds most messages) reads its
  // matches in rowid order. All must give what ordering every match by arrival gives, also once a
  // gap of 300,000 ids lies among the first matches (a wider span of ids than that read checks).
  fill(400);
  const char* arrivals[] = {
      "UPDATE messages SET arrived_at = 1700000000000 WHERE id % 5 = 0",   // a long run of ties
      "UPDATE messages SET arrived_at = 1700000000000 + id * 1000",        // in rowid order
      "UPDATE messages SET arrived_at = 1700000000000 + (id / 4) * 1000",  // and ties in it
      // in rowid order but for an old message that arrived last and a new one that arrived first
      "UPDATE messages SET arrived_at = CASE id WHEN 3 THEN 1800000000000 WHEN 390 THEN 5 ELSE "
      "1700000000000 + id * 1000 END",
  };
  const char* queries[] = {"body", "bo", "a", "привет", "smile", "ab", "re a", "body z"};
  for (int pass = 0; pass < 2 * int(std::size(arrivals)); ++pass) {
    const char* arrival = arrivals[pass % std::size(arrivals)];
    if (pass == int(std::size(arrivals))) {
      exec(
          "INSERT INTO messages (id, group_id, from_name, to_name, subject, arrived_at, "
          "nntp_references, attrs, security) VALUES (300000, 2, 'Gap', 'All', 'gap', 0, '[]', 0, "
          "'insecure')");
      fill(150);
    }
    exec(QString::fromUtf8(arrival));
    for (const char* query : queries) {
      const auto match = lw::ftsMatchQuery(QString::fromUtf8(query));
      ASSERT_TRUE(match) << query;
      for (qint64 group : {1, 2}) {
        for (int cap : {1, 7, 200}) {
          const QString sql = QStringLiteral(
              "SELECT m.id FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid WHERE "
              "messages_fts MATCH ? AND m.group_id = ? ORDER BY m.arrived_at DESC, m.id DESC "
              "LIMIT ?");
          const QList<qint64> want =
              runTask(db->worker().run([sql, m = *match, group, cap](SqlConnection& c) {
                lw::ensureFullTextIndexed(c);
                QList<qint64> ids;
                for (const lw::SqlRow& r : c.select(sql, {m, group, qint64(cap)}))
                  ids << r.at(0).toInteger();
                return ids;
              }));
          EXPECT_EQ(message_list_index_test_detail::listedIds(runTask(repo.searchText(
                        QString::fromUtf8(query), group, std::nullopt, std::nullopt, cap))),
                    want)
              << query << " group " << group << " cap " << cap << " after " << arrival;
        }
      }
    }
  }
  // Searches without a write between them, the last reading further back than those before it:
  // only the last sees that message 102 arrived after the earliest of its first page.
  exec("UPDATE messages SET arrived_at = 1700000000000 + id * 1000");
  exec("UPDATE messages SET arrived_at = 1700000000000 + 300500 WHERE id = 102");
  // (the full-text index follows the bodies: all rows but every seventh get a body anew)
  exec("CREATE TEMP TABLE kept AS SELECT * FROM message_bodies WHERE message_id % 7 != 0");
  exec("UPDATE kept SET body_text = 'body zzwide'");
  // (in one transaction, as the message store replaces a body: the deletion queues the message)
  runTask(db->worker().run([](SqlConnection& c) {
    c.transaction([&c] {
      c.execute("DELETE FROM message_bodies WHERE message_id % 7 != 0");
      c.execute("INSERT INTO message_bodies SELECT * FROM kept");
    });
  }));
  const QString sql = QStringLiteral(
      "SELECT m.id FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid WHERE "
      "messages_fts MATCH ? AND m.group_id = 1 ORDER BY m.arrived_at DESC, m.id DESC LIMIT 200");
  QList<QList<qint64>> wanted;
  for (const char* query : {"body", "zzwide"}) {
    wanted << runTask(
        db->worker().run([sql, m = *lw::ftsMatchQuery(QString::fromUtf8(query))](SqlConnection& c) {
          lw::ensureFullTextIndexed(c);
          QList<qint64> ids;
          for (const lw::SqlRow& r : c.select(sql, {m})) ids << r.at(0).toInteger();
          return ids;
        }));
  }
  ASSERT_TRUE(wanted[1].contains(102));
  for (int i : {0, 0, 1})
    EXPECT_EQ(
        message_list_index_test_detail::listedIds(runTask(repo.searchText(
            QString::fromUtf8(i == 0 ? "body" : "zzwide"), 1, std::nullopt, std::nullopt, 200))),
        wanted[i])
        << i;
}

TEST_F(MessageListIndexTest, QuickFilterSubstringsFoundThroughTheIndexEqualTheMatcher) {
  // Many rows that hold none of the needles (but the last two), so that the full-text index names
  // few rows to judge, and rows where a needle lies in each place the substring filter reads: the subject (in other
  // letter cases, with "ё", with a Kelvin sign, in a longer word), a name, a raw address without
  // an FTN column, a raw address beside an FTN column that does not parse, a formatted address,
  // and across the ", " and " <" of a display.
  auto add = [this](const QString& subject, const QString& fromName,
                    std::optional<lw::FtnAddress> ftn, std::optional<QString> raw) {
    IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(fromName, ftn, raw);
    f.envelope.to = lw::MessageAddressee(QStringLiteral("All"), std::nullopt, std::nullopt);
    f.envelope.subject = subject;
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    f.body = lw::EncodedText(QStringLiteral("body"), "body", QStringLiteral("utf-8"));
    return runTask(repo.insert(1, IncomingMessage(f)));
  };
  for (int i = 0; i < 120; ++i)
    add(QStringLiteral("x filler %1!").arg(i), QStringLiteral("Filler"),
        lw::FtnAddress::tryParse(QStringLiteral("1:1/%1").arg(i)), std::nullopt);
  add(QString::fromUtf8("ПРИВЕТ Мир 5020/ok"), QStringLiteral("A"), std::nullopt, std::nullopt);
  add(QString::fromUtf8("СЕВЕРНЫЕ ЁЛКИ-12"), QStringLiteral("B"), std::nullopt, std::nullopt);
  add(QString::fromUtf8("deg \u212Aelvin: scale"), QStringLiteral("C"), std::nullopt, std::nullopt);
  add(QStringLiteral("a-bc 5020xyz!"), QStringLiteral("D"), std::nullopt, std::nullopt);
  add(QString::fromUtf8("мир\u0301 x!"), QStringLiteral("E"), std::nullopt, std::nullopt);
  add(QStringLiteral("n"), QString::fromUtf8("Иван Привет!"),
      lw::FtnAddress::tryParse(QStringLiteral("2:5020/1")), std::nullopt);
  add(QStringLiteral("r"), QStringLiteral("List"), std::nullopt,
      QString::fromUtf8("list привет-2@example.org"));
  add(QStringLiteral("z"), QStringLiteral("Zed"), lw::FtnAddress::tryParse(QStringLiteral("1:1/5")),
      std::nullopt);
  add(QStringLiteral("y"), QStringLiteral("Zee"),
      lw::FtnAddress::tryParse(QStringLiteral("1:1/00123")), std::nullopt);
  add(QStringLiteral("w"), QStringLiteral("Wen"), std::nullopt, QStringLiteral("wen 3003"));
  // The index keeps the FTN column it was given; the display shows the raw address once the column
  // no longer parses.
  const qint64 odd =
      add(QStringLiteral("o"), QStringLiteral("Odd"),
          lw::FtnAddress::tryParse(QStringLiteral("1:1/9")), QStringLiteral("wqzzt 7777xy!"));
  exec("UPDATE messages SET from_ftn = 'not an address' WHERE id = ?", {odd});
  const QList<MessageSummary> all =
      runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
  const char* queries[] = {"ивет мир 5020/", "ИВЕТ МИР 5020/OK", "ые ёлки-12",  "ёлки-12",
                           "g kelvin:",      "g \u212Aelvin: s", "-bc 5020",    "-bc 5020xyz!",
                           "ир\u0301 x!",    "zed, 1:1",         "ван привет!", "ан привет!,",
                           "st привет-2@ex", "zed, 1:1/5",       "n <wen 3003", "1:1/5",
                           "qzzt 7777xy!",   "zt 7777xy!>",      "ler 1!",      "x filler 11!",
                           "zee, 1:1/123",   "1:1/123"};
  trace(true);
  for (const char* q : queries) {
    const QString query = QString::fromUtf8(q);
    const lw::SearchMatcher matcher(query);
    ASSERT_TRUE(matcher.legacy()) << q;
    QSet<qint64> want;
    for (const MessageSummary& m : all)
      if (matcher.matchesTokens(m) || matcher.matchesLegacy(m)) want.insert(m.id());
    EXPECT_FALSE(want.isEmpty()) << q;
    EXPECT_EQ(runTask(repo.quickFilterIds(1, query)), want) << q;
  }
  trace(false);

  // The rows beside the index's matches are read from the index of such rows alone: the index's
  // condition stands for the query's, so no column of a row is read (the table cursor's seek is
  // deferred until a column is, and none is).
  int plans = 0;
  for (const QString& sql : statements.take()) {
    if (!sql.contains(u"from_ftn IS NOT NULL")) continue;
    const QString plan = queryPlan(sql);
    EXPECT_TRUE(plan.contains(u"USING INDEX idx_messages_group_odd_addresses"))
        << sql.toStdString() << "\n"
        << plan.toStdString();
    const QStringList steps = runTask(db->worker().run([sql](SqlConnection& c) {
      QStringList out;
      for (const lw::SqlRow& r : c.select(QStringLiteral("EXPLAIN ") + sql, {qint64(1)}))
        out << r.at(1).toText();
      return out;
    }));
    EXPECT_FALSE(steps.contains(u"Column")) << steps.join(u' ').toStdString();
    ++plans;
  }
  EXPECT_GT(plans, 0);
}

TEST_F(MessageListIndexTest, TheTokenRuleInSqlEqualsTheMatcherOnEveryRow) {
  // Rows whose columns the function reads in place (letter case, "ё" and "Ё", tokens that a term
  // starts or only holds, addresses as their columns hold them) and rows it must leave to the
  // matcher (a word that mixes Latin and Cyrillic lookalikes, letters beyond the Russian alphabet,
  // a combining mark, emoji, an FTN column with blanks around it), and FTN columns that do not
  // parse, whose raw address is shown instead.
  struct Row {
    const char* subject;
    const char* fromName;
    const char* fromFtn;  // nullptr for NULL
    const char* fromRaw;
    const char* toName;
  };
  const Row rows[] = {
      {"Привет мир", "Иван Петров", "2:5020/1", nullptr, "All"},
      {"ПРИВЕТСТВИЕ", "ЁЛКИН", "2:5020/1.0@fidonet", nullptr, "Всем"},
      {"re: приём", "Alex", "1:2/3", nullptr, "Ёжик"},
      {"Пpивет", "hеllo", nullptr, nullptr, "x"},  // a Latin p; a Cyrillic е
      {"\xC3\x84rger 5", "\xC4\xB0smail", nullptr, "user7@example.org", "Bob"},
      {"мир\xCC\x81 x", "Taras", " 2:5030/7 ", nullptr, "\xD0\x86\xD0\xB3\xD0\xBE\xD1\x80"},
      {"x", "Odd", "not 5020 an address", "wqzzt 50x", "All"},
      {"y", "Odd2", "2:123456/1", nullptr, "All"},
      {"y", "Odd3", "2:50/1@", "", "All"},
      {"emoji \xF0\x9F\x98\x80 п", "Z", nullptr, "", "All"},
      {"ПР", "", "1:1/5", "raw 999", "Прив"},
      {"a-b_c 50/20", "A", "2:50/20.1", nullptr, "ПРИ-ВЕТ"},
      {"", "Ёлка", "3:50.1/2", "пр 77", "елка"},
      {"long", "L", nullptr, nullptr, "All"},  // a subject of 140 letters (280 bytes), set below
  };
  for (const Row& row : rows) {
    IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(QString::fromUtf8(row.fromName));
    f.envelope.to = lw::MessageAddressee(QString::fromUtf8(row.toName));
    f.envelope.subject = QString::fromUtf8(row.subject);
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    f.body = lw::EncodedText(QStringLiteral("body"), "body", QStringLiteral("utf-8"));
    if (f.envelope.subject == u"long") f.envelope.subject = QString(140, QChar(0x0448));
    const qint64 id = runTask(repo.insert(1, IncomingMessage(f)));
    const auto text = [](const char* t) {
      return t ? lw::SqlValue(QString::fromUtf8(t)) : lw::SqlValue();
    };
    exec("UPDATE messages SET from_ftn = ?, from_raw = ? WHERE id = ?",
         {text(row.fromFtn), text(row.fromRaw), id});
  }
  const QList<MessageSummary> all =
      runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));
  ASSERT_EQ(all.size(), qsizetype(std::size(rows)));
  const char* queries[] = {"п",    "пр",      "ПРИВ", "при вет", "ё",   "ЕЛК",  "ежик", "5",
                           "50",   "5020",    "1",    "2 3",     "hel", "pr",   "пр 5", "ивет",
                           "мир",  "ärg",     "i",    "нeл",     "і",   "ig",   "7",    "wq",
                           "user", "fidonet", "999",  "77",      "b c", "20 1", "x",    "emoji п"};
  QStringList texts;
  for (const char* q : queries) texts << QString::fromUtf8(q);
  // Queries the function leaves to the matcher: more terms, or longer ones, than it compares.
  texts << QString(140, QChar(0x0448)) << QStringList(33, QString::fromUtf8("п")).join(u' ');
  for (const QString& query : texts) {
    const lw::SearchMatcher matcher(query);
    QSet<qint64> want;
    for (const MessageSummary& m : all)
      if (matcher.matchesTokens(m)) want.insert(m.id());
    const QSet<qint64> got = runTask(db->worker().run([query](SqlConnection& c) {
      QSet<qint64> ids;
      for (const lw::SqlRow& r : c.select(
               QStringLiteral("SELECT id FROM messages WHERE ") + lw::messageQuickTokensSql(u""),
               {query}))
        ids.insert(r.at(0).toInteger());
      return ids;
    }));
    EXPECT_EQ(got, want) << query.toStdString();
  }
}

TEST_F(MessageListIndexTest, QuickFilterIdsEqualTheMatcherOverEverySummary) {
  // Texts joined from pieces that the two paths could read apart: case, "ё", Latin and Cyrillic
  // lookalikes in one word, digits, punctuation, emoji, addresses written in several forms, and
  // pieces glued together without a blank.
  const QStringList pieces{QString::fromUtf8("Привет"),      QString::fromUtf8("привет"),
                           QString::fromUtf8("ПРИВЕТ"),
                           QString::fromUtf8("Пpивет"),  // a Latin p
                           QString::fromUtf8("мир"),         QString::fromUtf8("Ёлка"),
                           QString::fromUtf8("елки"),        QStringLiteral("Hello"),
                           QString::fromUtf8("hеllo"),  // a Cyrillic е
                           QStringLiteral("HELLO"),          QStringLiteral("5020"),
                           QStringLiteral("2:5020/1"),       QStringLiteral("Re:"),
                           QStringLiteral("*ab*"),           QStringLiteral("!"),
                           QStringLiteral("a-b_c"),          QString::fromUtf8("\xF0\x9F\x98\x80"),
                           QString::fromUtf8("\xC3\x84rger")};
  const QStringList glue{QStringLiteral(" "), QString(), QStringLiteral(", "),
                         QStringLiteral("  ")};
  auto text = [&](int most) {
    QString out;
    const int n = int(rng.bounded(most + 1));
    for (int k = 0; k < n; ++k) {
      if (k) out += glue[int(rng.bounded(int(glue.size())))];
      out += pieces[int(rng.bounded(int(pieces.size())))];
    }
    return out;
  };
  const QStringList addresses{QStringLiteral("2:5020/%1"), QStringLiteral("2:5020/%1.0"),
                              QStringLiteral("1:2/0%1@FidoNet"), QStringLiteral(" 2:5030/%1 ")};
  auto addressee = [&](int i) {
    std::optional<lw::FtnAddress> ftn;
    std::optional<QString> raw;
    const int kind = int(rng.bounded(4));
    if (kind & 1)
      ftn = lw::FtnAddress::tryParse(addresses[int(rng.bounded(int(addresses.size())))].arg(i));
    if (kind & 2)
      raw = rng.bounded(3) == 0 ? QString() : QStringLiteral("User%1@Example.ORG").arg(i % 7);
    return lw::MessageAddressee(text(2), ftn, raw);
  };
  for (int i = 0; i < 400; ++i) {
    IncomingMessage::Fields f;
    f.envelope.from = addressee(i);
    f.envelope.to = addressee(i + 1);
    f.envelope.subject = text(4);
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1000, Qt::UTC);
    const QString body = QString::fromUtf8("привет 5020 body");  // bodies never count
    f.body = lw::EncodedText(body, body.toUtf8(), QStringLiteral("utf-8"));
    runTask(repo.insert(i % 4 == 3 ? 2 : 1, IncomingMessage(f)));
  }
  // Rows that share few words with the others, so that a substring whose inner words the
  // full-text index holds is judged in the rows the index names rather than in a scan.
  QList<DriftMessageRepository::NewMessage> fillers;
  for (int i = 0; i < 2000; ++i) {
    IncomingMessage::Fields f;
    f.envelope.from = lw::MessageAddressee(QStringLiteral("Filler"), std::nullopt, std::nullopt);
    f.envelope.to = lw::MessageAddressee(QStringLiteral("Nobody"), std::nullopt, std::nullopt);
    f.envelope.subject = QStringLiteral("filler");
    f.body = lw::EncodedText(QStringLiteral("body"), "body", QStringLiteral("utf-8"));
    fillers << DriftMessageRepository::NewMessage{1, IncomingMessage(f)};
  }
  runTask(repo.insertBatch(fillers));
  const QList<MessageSummary> all =
      runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(1)));

  QList<MessageSummary> mixed;
  for (const MessageSummary& m : all)
    if (m.subject() != QStringLiteral("filler")) mixed << m;
  // Typed letter by letter, fixed queries, and pieces of the stored texts.
  QStringList queries{QString(),
                      QStringLiteral("   "),
                      QStringLiteral("body"),
                      QString::fromUtf8("ё"),
                      QString::fromUtf8("ПРИВ"),
                      QString::fromUtf8("пр"),
                      QStringLiteral("hel"),
                      QString::fromUtf8("нeл"),
                      QStringLiteral("2:5020/1"),
                      QStringLiteral("*"),
                      QStringLiteral("ab* "),
                      QStringLiteral("fidonet"),
                      QStringLiteral("@example"),
                      QString::fromUtf8("\xF0\x9F\x98\x80"),
                      QStringLiteral(", 1:2/"),
                      QStringLiteral("<us")};
  const QString typed = QString::fromUtf8("привет 5020/");
  for (qsizetype n = 1; n <= typed.size(); ++n) queries << typed.left(n);
  // Short pieces, then longer ones that hold whole inner words.
  for (int k = 0; k < 100; ++k) {
    const MessageSummary& m = mixed[int(rng.bounded(int(mixed.size())))];
    const QString source =
        k % 3 == 0 ? m.subject() : (k % 3 == 1 ? m.from().display() : m.to().display());
    if (source.isEmpty()) continue;
    // Whole code points, as typing gives them.
    qsizetype start = rng.bounded(int(source.size()));
    if (source[start].isLowSurrogate()) --start;
    qsizetype end =
        std::min(source.size(), start + (k < 40 ? 1 + rng.bounded(8) : 6 + rng.bounded(12)));
    if (source[end - 1].isHighSurrogate()) ++end;
    queries << source.mid(start, end - start);
  }
  for (const QString& query : queries) {
    const lw::SearchMatcher matcher(query);
    QSet<qint64> want;
    for (const MessageSummary& m : all)
      if (matcher.matchesTokens(m) || matcher.matchesLegacy(m)) want.insert(m.id());
    EXPECT_EQ(runTask(repo.quickFilterIds(1, query)), want) << query.toStdString();
  }
}

TEST_F(MessageListIndexTest, QuickFilterTextsTypedOneAfterAnotherEqualTheMatcherAfterEveryWrite) {
  // Texts asked one after another, where a later one may be judged among the ids of the one before:
  // typing on, a word whose respelling changes as it grows (a Latin p beside a Cyrillic а reads as
  // Cyrillic, until a q makes it Latin), a substring that does not hold the one before, a
  // substring after a text without one, texts that widen again, and another group in between.
  // Between some texts a row is added, changed, marked or removed, which the next text must see.
  auto message = [](const char* subject, const char* from) {
    IncomingMessage::Fields f;
    f.envelope.from =
        lw::MessageAddressee(QString::fromUtf8(from),
                             lw::FtnAddress::tryParse(QStringLiteral("2:5020/7")), std::nullopt);
    f.envelope.to = lw::MessageAddressee(QStringLiteral("All"));
    f.envelope.subject = QString::fromUtf8(subject);
    f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    f.body = lw::EncodedText(QStringLiteral("body"), "body", QStringLiteral("utf-8"));
    return IncomingMessage(f);
  };
  auto add = [&](qint64 group, const char* subject, const char* from) {
    return runTask(repo.insert(group, message(subject, from)));
  };
  const char* subjects[] = {
      "привет мир",         "приветствие 5", "Привет 5020/1", "прив 50", "paqx", "p\xD0\xB0 x",
      "\xD1\x80\xD0\xB0 y", "xab c-",        "xab-cy",        "ab-c d",  "ab c", "при вет",
      "п 5020/ мир",        "ПРИВЕТ 5020/2", "5 привет"};
  for (int i = 0; i < 3; ++i)
    for (const char* subject : subjects) add(1 + i % 2, subject, i == 2 ? "Иван" : "Ab");
  // Group 2 holds most of the file's rows: a short text narrowed there is read from the index
  // again, one narrowed in group 1 is judged among the ids before it.
  for (int i = 0; i < 4; ++i)
    for (const char* subject : subjects) add(2, subject, "Ab");
  const qint64 late = add(1, "late", "Z");
  using Step = std::function<void()>;
  const Step none;
  const Step insert = [&] { add(1, "привет 55 ab c-", "Y"); };
  const Step rename = [&] {
    runTask(repo.replaceContent(late, message("привет 555 p\xD0\xB0qz xab c-d", "Z")));
  };
  const Step mark = [&] { runTask(repo.markRead({late}, true)); };
  const Step drop = [&] { runTask(repo.remove({late})); };
  struct Typed {
    qint64 group;
    const char* text;
    Step before;
  };
  const std::vector<Typed> typed{{1, "п", none},
                                 {1, "пр", none},
                                 {1, "прив", none},
                                 {1, "привет", none},
                                 {1, "привет 5", none},
                                 {1, "привет 5", insert},
                                 {1, "привет 55", none},
                                 {1, "привет 55", rename},
                                 {1, "привет 555", none},
                                 {1, "привет 5020", none},
                                 {1, "привет 5020/", none},
                                 {1, "привет 5020/1", none},
                                 {1, "привет 5020/", mark},
                                 {1, "привет 5", none},
                                 {1, "p", none},
                                 {1, "p\xD0\xB0", none},
                                 {1, "p\xD0\xB0q", none},
                                 {1, "ab c", none},
                                 {1, "ab c-", none},
                                 {1, "ab-c", none},
                                 {1, "ab c-", none},
                                 {1, "ab c-d", drop},
                                 {2, "ab c-", none},
                                 {1, "ab c-", none},
                                 {1, "п 5", none},
                                 {1, "п 5020/", none},
                                 {1, "п 5020/ м", none},
                                 {2, "п", none},
                                 {2, "пр", none},
                                 {2, "пр", mark},
                                 {2, "p\xD0\xB0", none}};
  for (const Typed& t : typed) {
    if (t.before) t.before();
    const QString text = QString::fromUtf8(t.text);
    const lw::SearchMatcher matcher(text);
    QSet<qint64> want;
    for (const MessageSummary& m :
         runTask(repo.query(lw::FilterAll::instance(), std::optional<qint64>(t.group))))
      if (matcher.matchesTokens(m) || matcher.matchesLegacy(m)) want.insert(m.id());
    EXPECT_EQ(runTask(repo.quickFilterIds(t.group, text)), want) << t.group << " " << t.text;
  }
}

TEST_F(MessageListIndexTest, UnreadOnlyListsEqualTheUnreadRowsSortedInMemoryWhereverTheyLie) {
  fill(260);
  exec("UPDATE messages SET arrived_at = 1700000000000 WHERE id % 6 = 0");  // a long run of ties
  // Which rows of group 1 are unread: spread over the list (most, half, few, none) or gathered
  // at one end of the time orders, where a walk from the other end passes over every read row.
  const QList<std::pair<const char*, const char*>> layouts{
      {"most", "(id * 7919) % 8 = 0"},
      {"half", "id % 2 = 0"},
      {"few",
       "id NOT IN (SELECT id FROM messages WHERE group_id = 1 ORDER BY (id * 7919) % 101 "
       "LIMIT 5)"},
      {"newest",
       "id NOT IN (SELECT id FROM messages WHERE group_id = 1 ORDER BY arrived_at DESC, "
       "id DESC LIMIT 60)"},
      {"oldest",
       "id NOT IN (SELECT id FROM messages WHERE group_id = 1 ORDER BY arrived_at, id "
       "LIMIT 60)"},
      {"none", "1"}};
  // How each window was read: by sorting the unread rows, by walking the order's index, or by a
  // walk that fell short and sorting after it. Every way must be met for the test to mean much.
  QSet<QString> ways;
  auto wayOf = [](const QStringList& texts) {
    const bool sorted = texts.join(u'\n').contains(u"idx_messages_group_read");
    const bool walked = texts.join(u'\n').contains(u"SELECT id, is_read");
    return QString::fromLatin1(walked ? (sorted ? "walk, then sort" : "walk") : "sort");
  };
  using message_list_index_test_detail::listedIds;
  for (const auto& [layout, readWhere] : layouts) {
    exec(QStringLiteral("UPDATE messages SET is_read = (%1) WHERE group_id = 1")
             .arg(QString::fromLatin1(readWhere)));
    for (MessageOrder order : message_list_index_test_detail::allOrders) {
      for (bool descending : {false, true}) {
        const std::string what = std::string(layout) + " " + lw::enumName(order).toStdString() +
                                 (descending ? " descending" : " ascending");
        const QList<MessageSummary> unread = sorted(order, descending, true);
        EXPECT_EQ(listedIds(first(repo.watchGroup(1, order, descending, true))), listedIds(unread))
            << what;
        const lw::MessageListSpec spec{lw::MessageListScope::group(1), order, descending, true};
        // Page by page, and from cursors of rows read or unread, inside runs of equal keys.
        QList<std::pair<std::optional<QString>, int>> starts;
        for (int limit : {3, 16}) {
          std::optional<QString> cursor;
          do {
            starts.append({cursor, limit});
            cursor = lw::pageSorted(unread, cursor, descending, limit, order).nextCursor;
          } while (cursor);
        }
        const QList<MessageSummary> all = sorted(order, descending, false);
        for (int k = 0; k < 6; ++k) {
          const MessageSummary& m = all[int(rng.bounded(int(all.size())))];
          starts.append({lw::pageCursor(lw::messageSortKey(order, m), m.id()), 4});
        }
        trace(true);
        for (const auto& [cursor, limit] : starts) {
          const auto want = lw::pageSorted(unread, cursor, descending, limit, order);
          statements.take();
          const MessageWindow window =
              first(repo.watchGroupWindow(1, order, descending, true, cursor, limit));
          ways.insert(wayOf(statements.take()));
          ASSERT_EQ(listedIds(window.items), listedIds(want.items))
              << what << " from " << cursor.value_or(QString()).toStdString();
          ASSERT_EQ(window.nextCursor, want.nextCursor) << what;
          EXPECT_EQ(window.total, unread.size()) << what;
          EXPECT_EQ(window.unread, unread.size()) << what;
          const auto page = runTask(repo.getListPage(spec, limit, cursor));
          ASSERT_EQ(listedIds(page.items), listedIds(want.items)) << what;
          ASSERT_EQ(page.nextCursor, want.nextCursor) << what;
        }
        trace(false);
      }
    }
  }
  EXPECT_EQ(ways, (QSet<QString>{QStringLiteral("sort"), QStringLiteral("walk"),
                                 QStringLiteral("walk, then sort")}));
}

TEST_F(MessageListIndexTest, PersonalAndStarredListsEqualTheirSelectionSortedInMemory) {
  exec(
      "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'a.echo', 'echo'), (2, 1, "
      "'netmail', 'netmail'), (3, 2, 'b.echo', 'echo'), (4, 1, 'c.echo', 'echo')");
  fill(300);
  exec("UPDATE messages SET group_id = 3 WHERE id % 7 = 3");
  exec("UPDATE messages SET group_id = 4 WHERE id % 7 = 5");
  exec("UPDATE messages SET arrived_at = 1700000000000 WHERE id % 6 = 0");  // a long run of ties
  // Names that NOCASE takes as one (ASCII letters in either case) and as different (a Cyrillic
  // letter in the other case, a Cyrillic lookalike).
  exec(
      "UPDATE messages SET to_name = CASE id % 7 WHEN 0 THEN 'Ann Point' WHEN 1 THEN 'ANN POINT' "
      "WHEN 2 THEN 'ann point' WHEN 3 THEN 'Ann P\u043eint' WHEN 4 THEN '\u0410\u043d\u044f' WHEN "
      "5 THEN '\u0430\u043d\u044f' ELSE 'All' END");
  exec("UPDATE messages SET is_starred = ((id * 31) % 5 = 0)");
  const QHash<qint64, std::pair<qint64, bool>> groups{
      {1, {1, true}}, {2, {1, false}}, {3, {2, true}}, {4, {1, true}}};
  const QList<MessageSummary> everything =
      runTask(repo.query(lw::FilterAll::instance(), std::nullopt));
  auto asciiFolded = [](QString text) {
    for (QChar& c : text)
      if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return text;
  };
  auto selection = [&](const lw::MessageListScope& scope, bool unreadOnly) {
    QList<MessageSummary> out;
    for (const MessageSummary& m : everything) {
      const auto group = groups.value(m.groupId(), {0, false});
      if (group.first != scope.id || (unreadOnly && m.state().isRead())) continue;
      if (scope.kind == lw::MessageListScope::Kind::starred
              ? m.state().isStarred()
              : group.second && asciiFolded(m.to().name()) == asciiFolded(scope.userName))
        out << m;
    }
    return out;
  };
  const QList<lw::MessageListScope> scopes{
      lw::MessageListScope::personal(1, QStringLiteral("ann point")),
      lw::MessageListScope::personal(1, QString::fromUtf8("\u0430\u043d\u044f")),
      lw::MessageListScope::personal(2, QStringLiteral("ANN POINT")),
      lw::MessageListScope::personal(1, QStringLiteral("Nobody")),
      lw::MessageListScope::starred(1),
      lw::MessageListScope::starred(2),
      lw::MessageListScope::starred(9)};
  using message_list_index_test_detail::listedIds;
  // Without the index of the starred rows and with it (a later schema may add it).
  for (bool starredIndex : {false, true}) {
    if (starredIndex)
      exec(
          "CREATE INDEX IF NOT EXISTS idx_messages_starred ON messages (group_id) WHERE "
          "is_starred = 1");
    for (const lw::MessageListScope& scope : scopes) {
      const bool personal = scope.kind == lw::MessageListScope::Kind::personal;
      const std::string who = (personal ? "personal " + scope.userName.toStdString() : "starred") +
                              " of server " + std::to_string(scope.id);
      const QList<MessageSummary> inList = selection(scope, false);
      const qint64 unreadInList = selection(scope, true).size();
      {
        QList<MessageSummary> want = inList;
        const auto cmp = lw::messageComparator(MessageOrder::byDate, false);
        std::sort(want.begin(), want.end(),
                  [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
        EXPECT_EQ(listedIds(runTask(personal ? repo.queryPersonal(scope.id, scope.userName)
                                             : repo.queryStarred(scope.id))),
                  listedIds(want))
            << who;
      }
      for (MessageOrder order : message_list_index_test_detail::allOrders) {
        for (bool descending : {false, true}) {
          for (bool unreadOnly : {false, true}) {
            const std::string what = who + " " + lw::enumName(order).toStdString() +
                                     (descending ? " descending" : " ascending") +
                                     (unreadOnly ? " unread" : "");
            QList<MessageSummary> want = selection(scope, unreadOnly);
            const auto cmp = lw::messageComparator(order, descending);
            std::sort(
                want.begin(), want.end(),
                [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
            EXPECT_EQ(listedIds(first(
                          personal ? repo.watchPersonal(scope.id, scope.userName, order, descending,
                                                        unreadOnly)
                                   : repo.watchStarred(scope.id, order, descending, unreadOnly))),
                      listedIds(want))
                << what;
            const lw::MessageListSpec spec{scope, order, descending, unreadOnly};
            QList<std::optional<QString>> starts;
            std::optional<QString> cursor;
            do {
              starts << cursor;
              cursor = lw::pageSorted(want, cursor, descending, 4, order).nextCursor;
            } while (cursor);
            for (int k = 0; k < 3; ++k) {
              const MessageSummary& m = everything[int(rng.bounded(int(everything.size())))];
              starts << lw::pageCursor(lw::messageSortKey(order, m), m.id());
            }
            for (const std::optional<QString>& start : starts) {
              const auto page = lw::pageSorted(want, start, descending, 4, order);
              const MessageWindow window = first(repo.watchListWindow(spec, start, 4));
              ASSERT_EQ(listedIds(window.items), listedIds(page.items)) << what;
              ASSERT_EQ(window.nextCursor, page.nextCursor) << what;
              EXPECT_EQ(window.total, unreadOnly ? unreadInList : inList.size()) << what;
              EXPECT_EQ(window.unread, unreadInList) << what;
              const auto got = runTask(repo.getListPage(spec, 4, start));
              ASSERT_EQ(listedIds(got.items), listedIds(page.items)) << what;
              ASSERT_EQ(got.nextCursor, page.nextCursor) << what;
            }
          }
        }
      }
    }
  }

  // Each window reads its selection (then only the rows found) through the index of the
  // selection.
  for (const lw::MessageListScope& scope :
       {lw::MessageListScope::personal(1, QStringLiteral("ann point")),
        lw::MessageListScope::starred(1)}) {
    trace(true);
    first(repo.watchListWindow({scope, MessageOrder::bySubject, false, true}, std::nullopt, 4));
    trace(false);
    const QStringList texts = statements.take();
    int plans = 0;
    for (const QString& sql : texts) {
      if (!sql.contains(u"FROM messages WHERE") || sql.contains(u"json_each")) continue;
      const QString text = queryPlan(sql);
      // Either index of the starred rows, or of the recipients.
      const bool personal = scope.kind == lw::MessageListScope::Kind::personal;
      EXPECT_TRUE(personal ? text.contains(u"INDEX idx_messages_to_name") ||
                                 text.contains(u"INDEX idx_messages_personal_keys")
                           : text.contains(u"INDEX idx_messages_starred"))
          << text.toStdString();
      ++plans;
    }
    EXPECT_EQ(plans, 1) << texts.join(u'\n').toStdString();
  }

  // A personal list without a name is one empty window, and a page of nothing.
  const lw::MessageListSpec nameless{lw::MessageListScope::personal(1, QString())};
  QList<MessageWindow> seen;
  bool done = false;
  auto sub = repo.watchListWindow(nameless, std::nullopt, 5)
                 .listen([&seen](const MessageWindow& w) { seen << w; }, nullptr,
                         [&done] { done = true; });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return done; }));
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].items.isEmpty());
  EXPECT_EQ(seen[0].total, 0);
  EXPECT_TRUE(runTask(repo.getListPage(nameless, 5)).items.isEmpty());
  EXPECT_THROW(repo.watchListWindow({lw::MessageListScope::starred(1)},
                                    QStringLiteral("{\"k\":\"x\",\"id\":2}"), 4),
               lw::FormatError);
}

TEST_F(MessageListIndexTest, AStarredWindowIsReadAgainAfterCommitsToMessagesAndGroups) {
  exec(
      "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'a.echo', 'echo'), (2, 1, "
      "'b.echo', 'echo')");
  fill(30);
  exec("UPDATE messages SET is_starred = (id % 3 = 0)");
  auto starred = [this](std::optional<qint64> group) {
    QList<MessageSummary> list = runTask(repo.query(lw::FilterAll::instance(), group));
    list.removeIf([](const MessageSummary& m) { return !m.state().isStarred(); });
    const auto cmp = lw::messageComparator(MessageOrder::byArrival, true);
    std::sort(list.begin(), list.end(),
              [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
    return message_list_index_test_detail::listedIds(list);
  };
  QList<MessageWindow> seen;
  auto sub = repo.watchListWindow({lw::MessageListScope::starred(1), MessageOrder::byArrival, true},
                                  std::nullopt, 50)
                 .listen([&seen](const MessageWindow& w) { seen << w; });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(message_list_index_test_detail::listedIds(seen[0].items), starred(std::nullopt));

  const qint64 plain = runTask(repo.query(lw::FilterAll::instance(), std::nullopt)).first().id();
  runTask(repo.setStarred(plain, true));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(message_list_index_test_detail::listedIds(seen[1].items), starred(std::nullopt));
  EXPECT_EQ(seen[1].total, seen[0].total + (plain % 3 == 0 ? 0 : 1));

  // Group 2 passes to another server: its rows leave the list.
  runTask(db->worker().write({lw::TableUpdate{lw::groupsTable()}}, [](SqlConnection& c) {
    c.execute("UPDATE \"groups\" SET server_id = 2 WHERE id = 2");
  }));
  ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(message_list_index_test_detail::listedIds(seen[2].items), starred(1));
  EXPECT_EQ(seen[2].total, starred(1).size());
  sub.cancel();
}

// The ids of a list carry each row's read and negative-score flags and its chrono time (the
// written time as UTC when it reads as a valid date-time in whatever form it was stored, else the
// arrival), and leave out the rows at or below a hidden score, for groups, personal and starred
// lists in every order; the counts still count the hidden rows.
TEST_F(MessageListIndexTest, ListIdsCarryFlagsAndChronoTimesAndLeaveOutHiddenScores) {
  exec(
      "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'a.echo', 'echo'), (2, 1, "
      "'netmail', 'netmail')");
  fill(240);
  exec(
      "UPDATE messages SET score = CASE id % 6 WHEN 0 THEN -100 WHEN 1 THEN -101 WHEN 2 THEN -3 "
      "WHEN 3 THEN 7 ELSE 0 END");
  exec("UPDATE messages SET is_starred = (id % 4 = 1)");
  const QList<MessageSummary> everything =
      runTask(repo.query(lw::FilterAll::instance(), std::nullopt));
  const auto chronoOf = [](const MessageSummary& m) {
    if (m.writtenAt() && m.writtenAt()->isCalendarValid()) {
      const QDateTime utc = m.writtenAt()->asUtc();
      if (utc.isValid()) return utc.toMSecsSinceEpoch();
    }
    return m.arrivedAt().toMSecsSinceEpoch();
  };
  int fromWritten = 0;
  for (const MessageSummary& m : everything)
    if (chronoOf(m) != m.arrivedAt().toMSecsSinceEpoch()) ++fromWritten;
  ASSERT_GT(fromWritten, 20);
  const QList<lw::MessageListScope> scopes{lw::MessageListScope::group(1),
                                           lw::MessageListScope::personal(1, QStringLiteral("all")),
                                           lw::MessageListScope::starred(1)};
  for (const lw::MessageListScope& scope : scopes) {
    QList<MessageSummary> inScope;
    for (const MessageSummary& m : everything) {
      // Every message is to "All"; only group 1 is an echo.
      const bool in = scope.kind == lw::MessageListScope::Kind::starred ? m.state().isStarred()
                                                                        : m.groupId() == 1;
      if (in) inScope << m;
    }
    qint64 unreadInScope = 0;
    for (const MessageSummary& m : inScope) unreadInScope += m.state().isRead() ? 0 : 1;
    for (MessageOrder order : message_list_index_test_detail::allOrders)
      for (bool descending : {false, true})
        for (bool unreadOnly : {false, true})
          for (const std::optional<qint64> hidden :
               {std::optional<qint64>(), std::optional<qint64>(-100)}) {
            const std::string what = std::to_string(int(scope.kind)) + " " +
                                     lw::enumName(order).toStdString() +
                                     (descending ? " descending" : " ascending") +
                                     (unreadOnly ? " unread" : "") + (hidden ? " hiding" : "");
            QList<MessageSummary> want;
            for (const MessageSummary& m : inScope)
              if ((!unreadOnly || !m.state().isRead()) && (!hidden || m.state().score() > *hidden))
                want << m;
            const auto cmp = lw::messageComparator(order, descending);
            std::sort(
                want.begin(), want.end(),
                [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
            QList<quint8> flags;
            QList<qint64> chrono;
            for (const MessageSummary& m : want) {
              flags << quint8((m.state().isRead() ? lw::MessageListIds::read : 0) |
                              (m.state().score() < 0 ? lw::MessageListIds::negativeScore : 0));
              chrono << chronoOf(m);
            }
            const lw::MessageListIds got =
                first(repo.watchListIds({scope, order, descending, unreadOnly}, {hidden, true}));
            ASSERT_EQ(got.ids, message_list_index_test_detail::listedIds(want)) << what;
            // Without the row keys: the same ids alone.
            const lw::MessageListIds bare =
                first(repo.watchListIds({scope, order, descending, unreadOnly}, {hidden, false}));
            EXPECT_EQ(bare.ids, got.ids) << what;
            EXPECT_TRUE(bare.flags.isEmpty() && bare.chrono.isEmpty()) << what;
            EXPECT_EQ(got.flags, flags) << what;
            EXPECT_EQ(got.chrono, chrono) << what;
            EXPECT_EQ(got.unread, unreadInScope) << what;
            EXPECT_EQ(got.total, unreadOnly ? unreadInScope : inScope.size()) << what;
            if (scope.kind == lw::MessageListScope::Kind::group) continue;
            // A view's key rows: the same, and the unread rows hidden for their score apart.
            lw::ListKeysSpec keysSpec{{scope, order, descending, unreadOnly}, hidden};
            const lw::MessageListKeys keys = first(repo.watchListKeys(keysSpec));
            EXPECT_EQ(keys.list, got) << what;
            QList<qint64> hiddenUnread;
            for (const MessageSummary& m : inScope)
              if (hidden && m.state().score() <= *hidden && !m.state().isRead())
                hiddenUnread << m.id();
            std::sort(hiddenUnread.begin(), hiddenUnread.end());
            EXPECT_EQ(keys.hiddenUnread, hiddenUnread) << what;
            EXPECT_FALSE(keys.changedIds) << what;
          }
  }
}

// The key rows of the starred and the personal list after any run of flag writes (read marks,
// stars, scores that hide and show) are those the list gives when read afresh with the same rows
// kept for having turned read; a read mark of a listed row changes it in place. With kept rows
// (in the list or not, read or not) and blocked senders (by name, by a prefix judged, or every
// row judged), the kept rows are listed and the blocked ones never.
TEST_F(MessageListIndexTest, ViewListKeysAfterEveryFlagWriteEqualTheListReadAfresh) {
  exec(
      "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'a.echo', 'echo'), (2, 1, "
      "'netmail', 'netmail')");
  fill(80);
  exec("UPDATE messages SET score = CASE id % 7 WHEN 0 THEN -100 WHEN 1 THEN -3 ELSE 0 END");
  exec("UPDATE messages SET is_starred = (id % 3 <> 0)");
  exec(
      "UPDATE messages SET from_name = CASE id % 5 WHEN 2 THEN 'Bob Blocked' WHEN 3 THEN 'Carl X' "
      "WHEN 4 THEN 'Carl Y' ELSE from_name END");
  QList<qint64> all;
  for (const MessageSummary& m : runTask(repo.query(lw::FilterAll::instance(), std::nullopt)))
    all << m.id();
  const auto blocks = [](const lw::MessageAddressee& sender) {
    return sender.name() == u"Bob Blocked" || sender.name() == u"Carl X";
  };
  struct Variant {
    const char* what;
    MessageOrder order;
    QList<qint64> keep;
    std::optional<lw::SenderFilter> blocked;
  };
  // Kept: unstarred (3, 6), a netmail one outside the personal list (10), hidden by its score
  // (14), blocked (3 by its prefix, 12 by name).
  const Variant variants[] = {
      {"", MessageOrder::byDate, {}, std::nullopt},
      {" kept, blocked by name",
       MessageOrder::byDate,
       {3, 10, 12, 14, 20},
       lw::SenderFilter{{QStringLiteral("Bob Blocked")}, {QStringLiteral("Carl ")}, blocks}},
      {" kept, every row judged",
       MessageOrder::bySubject,
       {6, 10, 12, 14, 20},
       lw::SenderFilter{{}, {QString()}, blocks}},
  };
  // A filter list whose tree reads the score: a score write may take a row in or out.
  const lw::FilterNodePtr scored = std::make_shared<lw::FilterOr>(QList<lw::FilterNodePtr>{
      std::make_shared<lw::FilterCondition>(lw::FilterField::score, lw::FilterRelation::lessThan,
                                            lw::IntFilterValue{-4}),
      std::make_shared<lw::FilterCondition>(lw::FilterField::fromName,
                                            lw::FilterRelation::startsWith,
                                            lw::StringFilterValue{QStringLiteral("a")})});
  for (const Variant& variant : variants)
    for (const lw::MessageListScope& scope :
         {lw::MessageListScope::starred(1),
          lw::MessageListScope::personal(1, QStringLiteral("all")),
          lw::MessageListScope::filtered(1, scored)})
      for (const bool unreadOnly : {false, true}) {
        const std::string what =
            std::to_string(int(scope.kind)) + (unreadOnly ? " unread" : "") + variant.what;
        lw::ListKeysSpec spec{{scope, variant.order, true, unreadOnly}, -100, unreadOnly};
        spec.keep = variant.keep;
        spec.blocked = variant.blocked;
        QList<lw::MessageListKeys> seen;
        auto sub =
            repo.watchListKeys(spec).listen([&seen](const lw::MessageListKeys& k) { seen << k; });
        ASSERT_TRUE(lw::testing::spinUntil([&] { return !seen.isEmpty(); }));
        int inPlace = 0;
        int marksListed = 0;
        for (int step = 0; step < 60; ++step) {
          const qint64 id = all[int(rng.bounded(int(all.size())))];
          const int pick = int(rng.bounded(8));
          const qsizetype before = seen.size();
          const bool listed = seen.last().list.ids.contains(id);
          writeFlag(id, pick);
          ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() > before; })) << what;
          const lw::MessageListKeys& got = seen.last();
          if (pick < 4 && listed && got.changedIds) ++inPlace;
          if (pick < 4 && listed) ++marksListed;
          ASSERT_NO_FATAL_FAILURE(
              expectAsReadAfresh(spec, got, what + " step " + std::to_string(step)));
          for (const qint64 kept : variant.keep)
            ASSERT_EQ(got.list.ids.contains(kept), kept % 5 != 2 && kept % 5 != 3)
                << what << " kept " << kept;
          if (variant.blocked) {
            for (const qint64 listedId : got.list.ids)
              ASSERT_TRUE(listedId % 5 != 2 && listedId % 5 != 3) << what << " " << listedId;
          }
        }
        EXPECT_EQ(inPlace, marksListed) << what;
        EXPECT_GT(inPlace, 2) << what;
        sub.cancel();
      }
}

// The starred, personal and filter lists in threads: the store's key rows give the threads that
// the summaries of the view's list give (what the reader held before), over seeded random rows
// with repeated MSGIDs, replies to rows before, after and missing, cycles, rows without
// identities, equal and absent dates and hidden scores, in every thread order; after every flag
// write the watched rows equal those read afresh, read marks changed in place, also where a score
// takes a row in or out of a filter's threads.
TEST_F(MessageListIndexTest, ViewThreadKeysThreadRandomRowsAsTheViewsSummariesDo) {
  exec(
      "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'a.echo', 'echo'), (2, 1, "
      "'b.echo', 'echo'), (3, 1, 'netmail', 'netmail')");
  // Once with ids one after another, once with ids far apart (the lists then read in parts).
  for (const qint64 stride : {1, 37}) {
    exec("DELETE FROM messages");
    QJsonArray rows;
    constexpr int count = 900;
    for (int i = 0; i < count; ++i) {
      QJsonObject r;
      r[QStringLiteral("g")] = 1 + int(rng.bounded(3));
      addRandomThreadIdentities(rng, r, count);
      if (rng.bounded(8) != 0) r[QStringLiteral("w")] = 1600000000 + qint64(rng.bounded(300)) * 60;
      r[QStringLiteral("a")] = 1700000000000 + qint64(rng.bounded(200)) * 250;
      r[QStringLiteral("read")] = rng.bounded(3) == 0 ? 0 : 1;
      r[QStringLiteral("score")] = rng.bounded(20) == 0 ? -150 : rng.bounded(10) == 0 ? -5 : 0;
      r[QStringLiteral("star")] = rng.bounded(3) == 0 ? 0 : 1;
      r[QStringLiteral("to")] = rng.bounded(3) == 0 ? "Bob" : "All";
      rows.append(r);
    }
    exec(
        "INSERT INTO messages (id, group_id, from_name, to_name, subject, written_at, arrived_at, "
        "msgid_origin, msgid_serial, nntp_message_id, reply_origin, reply_serial, nntp_references, "
        "attrs, security, is_read, score, is_starred) SELECT 1 + key * ?2, value ->> 'g', 'A', value "
        "->> 'to', "
        "'S', CASE WHEN value ->> 'w' IS NULL THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%S', value ->> "
        "'w', 'unixepoch') END, value ->> 'a', CASE WHEN value ->> 'm' IS NOT NULL THEN '2:5020/1' "
        "END, value ->> 'm', value ->> 'n', CASE WHEN value ->> 'p' IS NOT NULL THEN '2:5020/1' END, "
        "value ->> 'p', coalesce(value ->> 'refs', '[]'), 0, 'secure', value ->> 'read', value ->> "
        "'score', value ->> 'star' FROM json_each(?1) ORDER BY key",
        {QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact)), stride});
    const auto flagsOf = [](const MessageSummary& m) {
      return quint8((m.state().isRead() ? lw::MessageListIds::read : 0) |
                    (m.state().score() < 0 ? lw::MessageListIds::negativeScore : 0));
    };
    const QString all = QStringLiteral("all");
    // A filter whose tree reads the score: a score write takes a row in or out of its threads.
    const lw::FilterNodePtr scored = std::make_shared<lw::FilterOr>(QList<lw::FilterNodePtr>{
        std::make_shared<lw::FilterCondition>(lw::FilterField::to, lw::FilterRelation::contains,
                                              lw::StringFilterValue{QStringLiteral("bob")}),
        std::make_shared<lw::FilterCondition>(lw::FilterField::score, lw::FilterRelation::lessThan,
                                              lw::IntFilterValue{-4})});
    // The filter group's list as the reader held it: the tree's messages of the server's groups,
    // unread ones alone for an unread-only list, by date.
    const auto filtered = [&](bool unreadOnly) {
      QList<MessageSummary> out;
      for (const MessageSummary& m : runTask(repo.query(scored, std::nullopt)))
        if (!unreadOnly || !m.state().isRead()) out << m;
      const lw::MessageCompare byDate = lw::messageComparator(MessageOrder::byDate, false);
      std::stable_sort(
          out.begin(), out.end(),
          [&byDate](const MessageSummary& a, const MessageSummary& b) { return byDate(a, b) < 0; });
      return out;
    };
    const QList<lw::MessageListScope> scopes{lw::MessageListScope::starred(1),
                                             lw::MessageListScope::personal(1, all),
                                             lw::MessageListScope::filtered(1, scored)};
    for (const lw::MessageListScope& scope : scopes)
      for (const bool unreadOnly : {false, true})
        for (const std::optional<qint64> hidden :
             {std::optional<qint64>(), std::optional<qint64>(-100)}) {
          const QList<MessageSummary> listed =
              scope.kind == lw::MessageListScope::Kind::filter
                  ? filtered(unreadOnly)
                  : first(
                        scope.kind == lw::MessageListScope::Kind::starred
                            ? repo.watchStarred(1, MessageOrder::byDate, false, unreadOnly)
                            : repo.watchPersonal(1, all, MessageOrder::byDate, false, unreadOnly));
          ASSERT_GT(listed.size(), 80);
          QList<MessageSummary> kept;
          QList<qint64> hiddenUnread;
          for (const MessageSummary& m : listed) {
            if (!hidden || m.state().score() > *hidden)
              kept << m;
            else if (!m.state().isRead())
              hiddenUnread << m.id();
          }
          std::sort(hiddenUnread.begin(), hiddenUnread.end());
          lw::ListKeysSpec spec{{scope, MessageOrder::byDate, false, unreadOnly}, hidden};
          // The flat keys by date give each row's chrono time and the counts.
          const lw::MessageListKeys flat = first(repo.watchListKeys(spec));
          QHash<qint64, qint64> chrono;
          for (qsizetype i = 0; i < flat.list.ids.size(); ++i)
            chrono.insert(flat.list.ids[i], flat.list.chrono[i]);
          for (const bool byActivity : {false, true})
            for (const bool newestFirst : {false, true}) {
              const std::string what = std::to_string(int(scope.kind)) +
                                       (unreadOnly ? " unread" : "") + (hidden ? " hiding" : "") +
                                       (byActivity ? " by activity" : "") +
                                       (newestFirst ? " newest first" : "");
              QList<lw::ThreadRow<qint64>> want;
              QList<quint8> flags;
              QList<qint64> ids, chronos;
              for (const auto& row : lw::flattenMessageThreads(kept, byActivity, newestFirst)) {
                want.append({row.item.id(), row.depth, row.orphan});
                flags << flagsOf(row.item);
                ids << row.item.id();
                chronos << chrono.value(row.item.id(), -1);
              }
              lw::ListKeysSpec threaded = spec;
              threaded.list.descending = newestFirst;
              threaded.threaded = true;
              threaded.byActivity = byActivity;
              const lw::MessageListKeys got = first(repo.watchListKeys(threaded));
              ASSERT_EQ(got.threadRows, want) << what;
              EXPECT_EQ(got.list.ids, ids) << what;
              EXPECT_EQ(got.list.flags, flags) << what;
              EXPECT_EQ(got.list.chrono, chronos) << what;
              EXPECT_EQ(got.hiddenUnread, hiddenUnread) << what;
              EXPECT_EQ(got.list.total, flat.list.total) << what;
              EXPECT_EQ(got.list.unread, flat.list.unread) << what;
            }
        }
    // The starred rows' keys and thread identities are read from their index alone.
    trace(true);
    for (const bool unreadOnly : {false, true}) {
      lw::ListKeysSpec spec{
          {lw::MessageListScope::starred(1), MessageOrder::byDate, false, unreadOnly}};
      spec.threaded = true;
      first(repo.watchListKeys(spec));
    }
    trace(false);
    int threadReads = 0;
    for (const QString& sql : statements.take()) {
      if (!sql.contains(u"fido_thread_hash")) continue;
      ++threadReads;
      // Ids far apart make the lists large enough to be read in parts of their ids.
      EXPECT_EQ(sql.contains(u"+id BETWEEN"), stride > 1) << sql.toStdString();
      const QString plan = queryPlan(sql);
      EXPECT_TRUE(plan.contains(u"COVERING INDEX idx_messages_starred_threads"))
          << plan.toStdString();
    }
    EXPECT_EQ(threadReads, 2);
    QList<qint64> ids;
    for (const MessageSummary& m : runTask(repo.query(lw::FilterAll::instance(), std::nullopt)))
      ids << m.id();
    for (const lw::MessageListScope& scope :
         {lw::MessageListScope::starred(1), lw::MessageListScope::filtered(1, scored)})
      for (const bool unreadOnly : {false, true}) {
        const std::string what = std::to_string(int(scope.kind)) + (unreadOnly ? " unread" : "");
        lw::ListKeysSpec spec{{scope, MessageOrder::byDate, true, unreadOnly}, -100, unreadOnly};
        spec.threaded = true;
        spec.byActivity = true;
        QList<lw::MessageListKeys> seen;
        auto sub =
            repo.watchListKeys(spec).listen([&seen](const lw::MessageListKeys& k) { seen << k; });
        ASSERT_TRUE(lw::testing::spinUntil([&] { return !seen.isEmpty(); }));
        int inPlace = 0;
        for (int step = 0; step < 40; ++step) {
          // Half of them rows the list shows.
          const QList<qint64>& shown = seen.last().list.ids;
          const qint64 id = rng.bounded(2) == 0 && !shown.isEmpty()
                                ? shown[int(rng.bounded(int(shown.size())))]
                                : ids[int(rng.bounded(int(ids.size())))];
          const int pick = int(rng.bounded(8));
          const qsizetype before = seen.size();
          const bool listed = seen.last().list.ids.contains(id);
          writeFlag(id, pick);
          ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() > before; }));
          const lw::MessageListKeys& got = seen.last();
          if (pick < 4 && listed && got.changedIds) ++inPlace;
          ASSERT_NO_FATAL_FAILURE(
              expectAsReadAfresh(spec, got, what + " step " + std::to_string(step)));
        }
        EXPECT_GT(inPlace, 5) << what;
        sub.cancel();
      }
  }
}

// The key rows of a group carry every row's read and negative-score flags in every sort, flat and
// threaded, and leave out the rows at or below a hidden score (before threading), keeping the
// unread ones among those apart; the counts still count them.
TEST_F(MessageListIndexTest, RowKeysCarryTheFlagsOfEveryRowInEverySortAndLeaveOutHiddenScores) {
  fill(240);
  exec(
      "UPDATE messages SET score = CASE id % 6 WHEN 0 THEN -100 WHEN 1 THEN -101 WHEN 2 THEN -3 "
      "WHEN 3 THEN 7 ELSE 0 END");
  const QList<MessageSummary> all = sorted(MessageOrder::byDate, false, false);
  const auto flagsOf = [](const MessageSummary& m) {
    return quint8((m.state().isRead() ? lw::MessageListIds::read : 0) |
                  (m.state().score() < 0 ? lw::MessageListIds::negativeScore : 0));
  };
  qint64 unread = 0;
  for (const MessageSummary& m : all) unread += m.state().isRead() ? 0 : 1;
  struct Sort {
    MessageOrder order;
    bool threaded;
    bool byActivity;
  };
  QList<Sort> sorts;
  for (MessageOrder order : message_list_index_test_detail::allOrders)
    sorts << Sort{order, false, false};
  sorts << Sort{MessageOrder::byDate, true, false} << Sort{MessageOrder::byDate, true, true};
  for (const Sort& s : sorts)
    for (bool descending : {false, true})
      for (bool unreadOnly : {false, true})
        for (const std::optional<qint64> hidden :
             {std::optional<qint64>(), std::optional<qint64>(-100)}) {
          const std::string what = lw::enumName(s.order).toStdString() +
                                   (s.threaded ? s.byActivity ? " by activity" : " threads" : "") +
                                   (descending ? " descending" : " ascending") +
                                   (unreadOnly ? " unread" : "") + (hidden ? " hiding" : "");
          QList<MessageSummary> kept;
          QList<qint64> hiddenUnread;
          for (const MessageSummary& m : all) {
            if (unreadOnly && m.state().isRead()) continue;
            if (!hidden || m.state().score() > *hidden)
              kept << m;
            else if (!m.state().isRead())
              hiddenUnread << m.id();
          }
          std::sort(hiddenUnread.begin(), hiddenUnread.end());
          QList<lw::ThreadRow<qint64>> rows;
          QList<quint8> flags;
          if (s.threaded) {
            for (const auto& row : lw::flattenMessageThreads(kept, s.byActivity, descending)) {
              rows.append({row.item.id(), row.depth, row.orphan});
              flags << flagsOf(row.item);
            }
          } else {
            const auto cmp = lw::messageComparator(s.order, descending);
            std::sort(
                kept.begin(), kept.end(),
                [&](const MessageSummary& a, const MessageSummary& b) { return cmp(a, b) < 0; });
            for (const MessageSummary& m : kept) {
              rows.append({m.id(), 0, false});
              flags << flagsOf(m);
            }
          }
          lw::RowKeysSpec spec;
          spec.groupId = 1;
          spec.order = s.order;
          spec.descending = descending;
          spec.unreadOnly = unreadOnly;
          spec.threaded = s.threaded;
          spec.byActivity = s.byActivity;
          spec.hiddenScore = hidden;
          const lw::MessageRowKeys got = first(repo.watchRowKeys(spec));
          ASSERT_EQ(got.rows, rows) << what;
          EXPECT_EQ(got.flags, flags) << what;
          EXPECT_EQ(got.hiddenUnread, hiddenUnread) << what;
          EXPECT_FALSE(got.changedIds) << what;
          EXPECT_EQ(got.unread, unread) << what;
          EXPECT_EQ(got.total, unreadOnly ? unread : all.size()) << what;
        }
}

// With keepTurnedRead an unread-only list keeps the rows that turn read while it is watched: the
// read mark changes their flags in place, and the re-reads after new messages list them ordered
// and threaded with the unread ones, in every sort, whether the group has few unread rows or
// many; a watch seeded with them lists them from its first value.
TEST_F(MessageListIndexTest, RowsThatTurnReadStayInAnUnreadOnlyListWhileItIsWatched) {
  using namespace message_list_index_test_detail;
  fill(120);
  exec("UPDATE messages SET score = CASE id % 7 WHEN 0 THEN -150 WHEN 1 THEN -4 ELSE 0 END");
  for (const char* readRows : {"id % 10 <> 1", "id % 10 = 1"}) {
    exec(QStringLiteral("UPDATE messages SET is_read = CASE WHEN %1 THEN 1 ELSE 0 END")
             .arg(QLatin1String(readRows)));
    const QList<MessageSummary> unread = sorted(MessageOrder::byDate, false, true);
    // Two unread rows that are listed (neither hidden), one of them a thread's root.
    QList<qint64> pick;
    for (const MessageSummary& m : unread)
      if (m.state().score() > -100 && pick.size() < 2) pick << m.id();
    ASSERT_EQ(pick.size(), 2);
    const QSet<qint64> turned(pick.begin(), pick.end());
    for (KeysCase k : everySort()) {
      k.unreadOnly = true;
      k.hidden = -100;
      const std::string what = nameOf(k) + " where " + readRows;
      lw::RowKeysSpec spec = specOf(k);
      spec.keepTurnedRead = true;
      QList<lw::MessageRowKeys> seen;
      auto sub =
          repo.watchRowKeys(spec).listen([&seen](const lw::MessageRowKeys& keys) { seen << keys; });
      ASSERT_TRUE(lw::testing::spinUntil([&] { return !seen.isEmpty(); }));
      const lw::MessageRowKeys start = seen.last();
      const auto next = [&](auto write) {
        const qsizetype before = seen.size();
        runTask(write());
        EXPECT_TRUE(lw::testing::spinUntil([&] { return seen.size() > before; })) << what;
        return seen.last();
      };
      // The read mark: the same rows, two flags changed.
      lw::MessageRowKeys now = next([&] { return repo.markRead(pick, true); });
      EXPECT_EQ(now.rows, start.rows) << what;
      ASSERT_TRUE(now.changedIds) << what;
      EXPECT_EQ(QSet<qint64>(now.changedIds->begin(), now.changedIds->end()), turned) << what;
      EXPECT_EQ(now.unread, start.unread - 2) << what;
      EXPECT_EQ(now.turnedRead,
                (QList<qint64>{std::min(pick[0], pick[1]), std::max(pick[0], pick[1])}))
          << what;
      ExpectedKeys want = expectedKeys(sorted(MessageOrder::byDate, false, false), k, turned);
      EXPECT_EQ(now.flags, want.flags) << what;
      // A new message: read again, the turned rows still in their places.
      const qint64 last = runTask(db->worker().run([](SqlConnection& c) {
        return c.selectOne("SELECT MAX(id) FROM messages")->at(0).toInteger();
      }));
      now = next([&] { return repo.insert(1, randomMessage(1001)); });
      EXPECT_FALSE(now.changedIds) << what;
      want = expectedKeys(sorted(MessageOrder::byDate, false, false), k, turned);
      EXPECT_EQ(now.rows, want.rows) << what;
      EXPECT_EQ(now.flags, want.flags) << what;
      EXPECT_EQ(now.hiddenUnread, want.hiddenUnread) << what;
      // In threads each row carries its date key, by which a holder hiding the turned rows
      // places the threads again; flat lists carry none.
      QList<qint64> dateKeys;
      if (k.threaded) {
        QHash<qint64, qint64> keyOf;
        for (const MessageSummary& m : sorted(MessageOrder::byDate, false, false))
          keyOf.insert(m.id(), std::get<qint64>(lw::messageSortKey(MessageOrder::byDate, m)));
        for (const auto& row : now.rows) dateKeys << keyOf.value(row.item, -1);
      }
      EXPECT_EQ(now.dateKeys, dateKeys) << what;
      // Unread again: a flag change in place.
      now = next([&] { return repo.markRead({pick[0]}, false); });
      EXPECT_EQ(now.changedIds, QList<qint64>{pick[0]}) << what;
      sub.cancel();
      exec("DELETE FROM messages WHERE id > ?", {last});
      runTask(repo.markRead(pick, true));

      // A new watch seeded with the rows turned read lists them from its first value; without
      // keepTurnedRead it does not.
      spec.turnedRead = pick;
      const ExpectedKeys seeded =
          expectedKeys(sorted(MessageOrder::byDate, false, false), k, turned);
      const lw::MessageRowKeys got = first(repo.watchRowKeys(spec));
      EXPECT_EQ(got.rows, seeded.rows) << what;
      EXPECT_EQ(got.flags, seeded.flags) << what;
      spec.keepTurnedRead = false;
      EXPECT_EQ(first(repo.watchRowKeys(spec)).rows,
                expectedKeys(sorted(MessageOrder::byDate, false, false), k).rows)
          << what;
      runTask(repo.markRead(pick, false));
    }
  }
}

// Kept rows are listed whatever the read filter and the hidden score say, ordered and threaded
// with the others, in every sort; an id of another group is not; their read marks change them in
// place.
TEST_F(MessageListIndexTest, KeptRowsAreListedWhateverTheReadFilterAndTheScoreSay) {
  using namespace message_list_index_test_detail;
  fill(120);
  exec("UPDATE messages SET score = CASE id % 7 WHEN 0 THEN -150 WHEN 1 THEN -4 ELSE 0 END");
  exec("UPDATE messages SET is_read = CASE WHEN id % 10 = 1 THEN 0 ELSE 1 END");
  const QList<MessageSummary> all = sorted(MessageOrder::byDate, false, false);
  // A read row, a hidden unread one (a thread's root where there is one), and one of group 2.
  qint64 read = 0, hidden = 0;
  for (const MessageSummary& m : all) {
    if (!read && m.state().isRead() && m.state().score() == 0) read = m.id();
    if (!hidden && !m.state().isRead() && m.state().score() == -150) hidden = m.id();
  }
  if (!hidden)
    for (const MessageSummary& m : all)
      if (!hidden && m.state().score() == -150) {
        hidden = m.id();
        exec("UPDATE messages SET is_read = 0 WHERE id = ?", {hidden});
      }
  ASSERT_TRUE(read && hidden);
  const QSet<qint64> kept{read, hidden};
  for (KeysCase k : everySort())
    for (const bool unreadOnly : {false, true})
      for (const std::optional<qint64> hide :
           {std::optional<qint64>(), std::optional<qint64>(-100)}) {
        k.unreadOnly = unreadOnly;
        k.hidden = hide;
        const std::string what = nameOf(k);
        lw::RowKeysSpec spec = specOf(k);
        spec.keep = {hidden, read, 10};  // 10 is in group 2
        const QList<MessageSummary> now = sorted(MessageOrder::byDate, false, false);
        const ExpectedKeys want = expectedKeys(now, k, {}, kept);
        QList<lw::MessageRowKeys> seen;
        auto sub = repo.watchRowKeys(spec).listen(
            [&seen](const lw::MessageRowKeys& keys) { seen << keys; });
        ASSERT_TRUE(lw::testing::spinUntil([&] { return !seen.isEmpty(); }));
        EXPECT_EQ(seen.last().rows, want.rows) << what;
        EXPECT_EQ(seen.last().flags, want.flags) << what;
        EXPECT_EQ(seen.last().hiddenUnread, want.hiddenUnread) << what;
        // Unread and read again: in place.
        for (const bool mark : {false, true}) {
          const qsizetype before = seen.size();
          runTask(repo.markRead({read}, mark));
          ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() > before; })) << what;
          EXPECT_EQ(seen.last().changedIds, QList<qint64>{read}) << what;
          EXPECT_EQ(seen.last().rows, want.rows) << what;
        }
        sub.cancel();
      }
}

// Blocked senders are left out before threading, in every sort, kept rows too, and are not
// among the hidden unread: exactly the rows that the filter blocks among those whose folded
// sender name is one of its names or starts with one of its prefixes (an odd name that starts
// otherwise is no candidate, so it stays). A read mark of a blocked row changes no row.
TEST_F(MessageListIndexTest, BlockedSendersAreLeftOutOfTheKeyRowsBeforeThreading) {
  using namespace message_list_index_test_detail;
  fill(120);
  exec("UPDATE messages SET score = CASE id % 7 WHEN 0 THEN -150 WHEN 1 THEN -4 ELSE 0 END");
  exec("UPDATE messages SET from_name = ' a|' WHERE id % 11 = 3");
  exec("UPDATE messages SET from_name = '|A' WHERE id % 11 = 4");
  exec("UPDATE messages SET from_name = 'A |' WHERE id % 11 = 5");
  const auto blocks = [](const lw::MessageAddressee& sender) {
    QString name = sender.name();
    name.replace(u'|', u' ');
    return name.trimmed().toLower() == u"a";
  };
  const QStringList names{QStringLiteral("A")};
  const QStringList prefixes{QStringLiteral("A "), QStringLiteral(" ")};
  const QList<MessageSummary> all = sorted(MessageOrder::byDate, false, false);
  QSet<qint64> blocked;
  qint64 odd = 0;
  for (const MessageSummary& m : all) {
    const QString folded = m.from().name().toLower();
    const bool candidate = folded == u"a" || folded.startsWith(u"a ") || folded.startsWith(u' ');
    if (candidate && blocks(m.from())) blocked.insert(m.id());
    if (!candidate && blocks(m.from())) odd = m.id();
  }
  ASSERT_GT(blocked.size(), 10);
  // A row the filter would block that is no candidate: the rows expected keep it.
  ASSERT_TRUE(odd);
  const qint64 keptBlocked = *blocked.begin();
  exec("UPDATE messages SET is_read = 0, score = -150 WHERE id = ?", {keptBlocked});
  const QList<MessageSummary> now = sorted(MessageOrder::byDate, false, false);
  for (const KeysCase& k : everySortHiding()) {
    const std::string what = nameOf(k);
    lw::RowKeysSpec spec = specOf(k);
    spec.keep = {keptBlocked};
    spec.blocked = lw::SenderFilter{names, prefixes, blocks};
    const ExpectedKeys want = expectedKeys(now, k, {}, {keptBlocked}, blocked);
    QList<lw::MessageRowKeys> seen;
    auto sub =
        repo.watchRowKeys(spec).listen([&seen](const lw::MessageRowKeys& keys) { seen << keys; });
    ASSERT_TRUE(lw::testing::spinUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen.last().rows, want.rows) << what;
    EXPECT_EQ(seen.last().flags, want.flags) << what;
    EXPECT_EQ(seen.last().hiddenUnread, want.hiddenUnread) << what;
    const qsizetype before = seen.size();
    runTask(repo.markRead({keptBlocked}, true));
    ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() > before; })) << what;
    EXPECT_EQ(seen.last().changedIds, QList<qint64>()) << what;
    sub.cancel();
    runTask(repo.markRead({keptBlocked}, false));
  }
}

// Blocked senders judged by their stored names (each distinct name once, alone, then the rows of
// the names that may be blocked) leave out exactly the rows that judging every row leaves out,
// in a group's key rows, its entry rows and the lists of views: names that match only once
// repaired, only as stored, in other spellings and with other addresses. Far fewer senders are
// judged than the group has rows.
TEST_F(MessageListIndexTest, BlockedSendersJudgedByStoredNameAreThoseJudgedRowByRow) {
  using namespace message_list_index_test_detail;
  exec(
      "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'a.echo', 'echo'), (2, 1, "
      "'b.echo', 'echo')");
  fill(240);
  exec("UPDATE messages SET score = CASE id % 7 WHEN 0 THEN -150 WHEN 1 THEN -4 ELSE 0 END");
  exec("UPDATE messages SET is_starred = (id % 3 <> 0)");
  // Stored name, address: as the mis-decoded text and repaired, in other cases and spellings.
  struct Sender {
    const char* name;
    const char* ftn;
  };
  const Sender senders[] = {
      {"РџСЂРёРІРµС‚", nullptr},   // repaired: "Привет", blocked
      {"Привет", "2:5020/9"},      // blocked as stored
      {"ПРИВЕТ", nullptr},         // another case of a non-ASCII name: not blocked
      {" ПРИВЕТ|", nullptr},       // likewise
      {"РўРµСЃС‚", nullptr},       // blocked as stored only: repaired "Тест"
      {"Тест", nullptr},           // not blocked
      {"Bob Smith", "2:5020/1"},   // blocked at this address
      {"bob|SMITH ", "2:5020/2"},  // another address: not blocked
      {" BOB SMITH", nullptr},     // no address: blocked
      {"Ann", "2:5020/1"},         // not blocked
      {"", nullptr},               // no name
  };
  // One row in three of these senders, the others as filled.
  const qint64 kinds = qint64(std::size(senders));
  for (qint64 k = 0; k < kinds; ++k)
    exec("UPDATE messages SET from_name = ?, from_ftn = ? WHERE id % ? = ?",
         {QString::fromUtf8(senders[k].name),
          senders[k].ftn ? lw::SqlValue(QString::fromLatin1(senders[k].ftn)) : lw::SqlValue(),
          3 * kinds, k});
  const auto fold = [](QString name) {
    name.replace(u'|', u' ');
    return lw::asciiLowerCase(name.trimmed());
  };
  const QString repairedBlocked = fold(QString::fromUtf8("Привет"));
  const QString storedBlocked = fold(QString::fromUtf8("РўРµСЃС‚"));
  auto judged = std::make_shared<std::atomic<int>>(0);
  // As the reader judges with repair on: the name repaired, then matched.
  const auto blocks = [=](const lw::MessageAddressee& sender) {
    ++*judged;
    const QString name = fold(lw::repairMojibake(sender.name()).text);
    if (name == repairedBlocked || name == storedBlocked) return true;
    return name == u"bob smith" &&
           (sender.addressText().isEmpty() || sender.addressText() == u"2:5020/1");
  };
  const lw::SenderFilter byName{{}, {}, blocks, true};
  const lw::SenderFilter everyRow{{}, {QString()}, blocks};
  const QList<MessageSummary> all = sorted(MessageOrder::byDate, false, false);
  QSet<qint64> blocked;
  for (const MessageSummary& m : all) {
    if (blocks(m.from())) blocked.insert(m.id());
    const qint64 kind = m.id() % (3 * kinds);
    if (kind < kinds) {
      EXPECT_EQ(blocked.contains(m.id()), kind == 0 || kind == 1 || kind == 6 || kind == 8)
          << m.id();
    }
  }
  for (const KeysCase& k : everySortHiding()) {
    const std::string what = nameOf(k);
    lw::RowKeysSpec spec = specOf(k);
    spec.keep = {all[0].id(), all[7].id()};
    spec.blocked = everyRow;
    const lw::MessageRowKeys want = first(repo.watchRowKeys(spec));
    spec.blocked = byName;
    *judged = 0;
    const lw::MessageRowKeys got = first(repo.watchRowKeys(spec));
    EXPECT_LT(judged->load(), int(all.size()) / 2) << what;
    EXPECT_EQ(got.rows, want.rows) << what;
    EXPECT_EQ(got.flags, want.flags) << what;
    EXPECT_EQ(got.hiddenUnread, want.hiddenUnread) << what;
    EXPECT_EQ(std::pair(got.total, got.unread), std::pair(want.total, want.unread)) << what;
    const ExpectedKeys brute = expectedKeys(all, k, {}, {all[0].id(), all[7].id()}, blocked);
    EXPECT_EQ(got.rows, brute.rows) << what;
    EXPECT_EQ(got.hiddenUnread, brute.hiddenUnread) << what;
  }
  for (const qsizetype at : {0, 40, int(all.size()) - 1}) {
    lw::EntrySpec spec;
    spec.groupId = 1;
    spec.hiddenScore = -100;
    spec.position = all[at].arrivedAt().toMSecsSinceEpoch();
    spec.messageId = all[at].id();
    spec.blocked = everyRow;
    const lw::EntryCandidates want = runTask(repo.entryCandidates(spec));
    spec.blocked = byName;
    EXPECT_EQ(runTask(repo.entryCandidates(spec)), want) << at;
  }
  // The views, then again with a row of another server's far beyond theirs: they are then read
  // in parts of the ids, their sender names too.
  for (const bool far : {false, true}) {
    if (far)
      exec("INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (9, 2, 'far', 'echo')");
    if (far)
      exec(
          "INSERT INTO messages (id, group_id, from_name, to_name, subject, written_at, "
          "arrived_at, nntp_references, attrs, security, is_read, score, is_starred) VALUES "
          "(100000, 9, 'Far', 'All', 'S', NULL, 0, '[]', 0, 'secure', 0, 0, 1)");
    for (const lw::MessageListScope& scope :
         {lw::MessageListScope::starred(1),
          lw::MessageListScope::personal(1, QStringLiteral("all")),
          lw::MessageListScope::filtered(1, lw::FilterAll::instance())})
      for (const bool threaded : {false, true}) {
        const std::string what = std::to_string(int(scope.kind)) + (threaded ? " threads" : "");
        lw::ListKeysSpec spec{{scope, MessageOrder::byDate, true, false}, -100};
        spec.threaded = threaded;
        spec.blocked = everyRow;
        const lw::MessageListKeys want = first(repo.watchListKeys(spec));
        spec.blocked = byName;
        const lw::MessageListKeys got = first(repo.watchListKeys(spec));
        ASSERT_GT(got.list.ids.size(), 40) << what;
        EXPECT_EQ(got.list, want.list) << what;
        EXPECT_EQ(got.threadRows, want.threadRows) << what;
        EXPECT_EQ(got.hiddenUnread, want.hiddenUnread) << what;
        for (const qint64 id : got.list.ids) EXPECT_FALSE(blocked.contains(id)) << what << id;
      }
  }
}

// The rows a group opens at are those of the reader's loop over its unread messages (by exact
// time, then id), hidden scores and blocked senders left out unless kept, for stored positions
// before, inside and after the rows' seconds and tops among them; with thousands of unread rows
// above the top too.
TEST_F(MessageListIndexTest, EntryCandidatesAreThoseOfTheLoopOverTheUnreadMessages) {
  using namespace message_list_index_test_detail;
  fill(160);
  exec("UPDATE messages SET score = CASE id % 7 WHEN 0 THEN -150 WHEN 1 THEN -4 ELSE 0 END");
  const auto chronoOf = [](const MessageSummary& m) {
    if (m.writtenAt() && m.writtenAt()->isCalendarValid()) {
      const QDateTime utc = m.writtenAt()->asUtc();
      if (utc.isValid()) return utc.toMSecsSinceEpoch();
    }
    return m.arrivedAt().toMSecsSinceEpoch();
  };
  const auto blocks = [](const lw::MessageAddressee& sender) { return sender.name() == u"b"; };
  QList<MessageSummary> unread = sorted(MessageOrder::byDate, false, true);
  const auto check = [&](const lw::EntrySpec& spec, const std::string& what) {
    std::optional<std::pair<qint64, qint64>> earliest, latest, firstNew;
    for (const MessageSummary& m : std::as_const(unread)) {
      const bool kept = spec.keep.contains(m.id());
      if (spec.hiddenScore && m.state().score() <= *spec.hiddenScore && !kept) continue;
      if (spec.blocked && blocks(m.from())) continue;
      const std::pair<qint64, qint64> at{chronoOf(m), m.id()};
      if (!earliest || at < *earliest) earliest = at;
      if (!latest || at > *latest) latest = at;
      if (spec.position && spec.messageId) {
        const bool isNew = at.first > *spec.position ||
                           (at.first == *spec.position && at.second >= *spec.messageId) ||
                           (spec.top && at.second > *spec.top);
        if (isNew && (!firstNew || at < *firstNew)) firstNew = at;
      }
    }
    const auto id = [](const auto& at) {
      return at ? std::optional<qint64>(at->second) : std::nullopt;
    };
    const lw::EntryCandidates got = runTask(repo.entryCandidates(spec));
    EXPECT_EQ(got.earliest, id(earliest)) << what;
    EXPECT_EQ(got.latest, id(latest)) << what;
    EXPECT_EQ(got.firstNew, id(firstNew)) << what;
  };
  ASSERT_GT(unread.size(), 40);
  const qint64 maxId = unread.last().id();
  for (const int pick : {0, 19, int(unread.size()) - 1}) {
    const MessageSummary& at = unread[pick];
    const qint64 p = chronoOf(at);
    for (const qint64 dp : {-1000, -1, 0, 1, 999})
      for (const qint64 dm : {-1, 0, 1})
        for (const std::optional<qint64> top :
             {std::optional<qint64>(), std::optional<qint64>(maxId - 30)}) {
          // Hidden scores, a blocked sender and a kept row in every other case.
          const bool filters = (dp + dm) % 2 != 0;
          lw::EntrySpec spec;
          spec.groupId = 1;
          spec.position = p + dp;
          spec.messageId = at.id() + dm;
          spec.top = top;
          if (filters) {
            spec.hiddenScore = -100;
            spec.blocked = lw::SenderFilter{{QStringLiteral("b")}, {}, blocks};
            spec.keep = {unread[3].id()};
          }
          check(spec, "row " + std::to_string(pick) + " " + std::to_string(dp) + "/" +
                          std::to_string(dm) + (top ? " top " + std::to_string(*top) : "") +
                          (filters ? " hiding" : ""));
        }
  }
  lw::EntrySpec none;
  none.groupId = 1;
  check(none, "no position");
  // Thousands of unread rows above the top, stored after the position.
  const qint64 top = maxId;
  exec(
      "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 4999) INSERT "
      "INTO messages (group_id, from_name, to_name, subject, arrived_at, security, is_read) "
      "SELECT 1, 'x', 'y', 's', 1700000090000 - (i % 97) * 1000, 'secure', 0 FROM k");
  const MessageSummary stored = unread[5];
  const qint64 last = chronoOf(unread.last());
  unread = sorted(MessageOrder::byDate, false, true);
  lw::EntrySpec spec;
  spec.groupId = 1;
  spec.position = chronoOf(stored);
  spec.messageId = stored.id();
  spec.top = top;
  check(spec, "many above the top");
  spec.position = last + 100000000;
  check(spec, "many above the top, all before the position");
}

// After a read mark, a star or a score the key rows change in place: the same rows, the changed
// ones' flags, the counts, and which rows changed. A change that adds a row to the list, takes one
// out of threads, or a new message reads the whole list again; a row leaving a flat unread-only
// list leaves it in place.
TEST_F(MessageListIndexTest, FlagChangesChangeTheKeyRowsInPlace) {
  fill(60);
  exec("UPDATE messages SET is_read = 0");
  const QList<MessageSummary> all = sorted(MessageOrder::byDate, false, false);
  const qint64 a = all[5].id(), b = all[17].id();
  for (const bool threaded : {false, true})
    for (const bool unreadOnly : {false, true}) {
      const std::string what =
          std::string(threaded ? "threads" : "flat") + (unreadOnly ? " unread" : "");
      lw::RowKeysSpec spec;
      spec.groupId = 1;
      spec.threaded = threaded;
      spec.unreadOnly = unreadOnly;
      spec.hiddenScore = -100;
      QList<lw::MessageRowKeys> seen;
      auto sub =
          repo.watchRowKeys(spec).listen([&seen](const lw::MessageRowKeys& keys) { seen << keys; });
      const auto next = [&](auto write) {
        const qsizetype before = seen.size();
        runTask(write());
        EXPECT_TRUE(lw::testing::spinUntil([&] { return seen.size() > before; })) << what;
        return seen.last();
      };
      ASSERT_TRUE(lw::testing::spinUntil([&] { return !seen.isEmpty(); }));
      const lw::MessageRowKeys start = seen.last();
      const auto at = [](const lw::MessageRowKeys& keys, qint64 id) {
        for (qsizetype i = 0; i < keys.rows.size(); ++i)
          if (keys.rows[i].item == id) return i;
        return qsizetype(-1);
      };
      ASSERT_GE(at(start, a), 0) << what;

      // A score below 0 and a star: flags in place (a star changes no row's flags, but the row
      // written is named all the same: its summary changed).
      lw::MessageRowKeys now = next([&] { return repo.setScore(a, -5); });
      EXPECT_EQ(now.rows, start.rows) << what;
      EXPECT_EQ(now.changedIds, QList<qint64>{a}) << what;
      EXPECT_EQ(now.flags[at(now, a)], lw::MessageListIds::negativeScore) << what;
      now = next([&] { return repo.setStarred(a, true); });
      EXPECT_EQ(now.changedIds, QList<qint64>{a}) << what;
      EXPECT_EQ(now.flags, seen[seen.size() - 2].flags) << what;

      // A read mark of two rows.
      now = next([&] { return repo.markRead({a, b}, true); });
      EXPECT_EQ(now.unread, start.unread - 2) << what;
      if (unreadOnly && !threaded) {
        EXPECT_FALSE(now.changedIds) << what;
        EXPECT_EQ(now.rows.size(), start.rows.size() - 2) << what;
        EXPECT_EQ(at(now, a), -1) << what;
      } else if (unreadOnly) {
        EXPECT_FALSE(now.changedIds) << what;
        EXPECT_EQ(at(now, a), -1) << what;
      } else {
        EXPECT_EQ(now.rows, start.rows) << what;
        ASSERT_TRUE(now.changedIds) << what;
        EXPECT_EQ(QSet<qint64>(now.changedIds->begin(), now.changedIds->end()),
                  (QSet<qint64>{a, b}))
            << what;
        EXPECT_EQ(now.flags[at(now, a)],
                  lw::MessageListIds::read | lw::MessageListIds::negativeScore)
            << what;
        EXPECT_EQ(now.flags[at(now, b)], lw::MessageListIds::read) << what;
      }
      // Unread again: back in every list (read again where it had left).
      now = next([&] { return repo.markRead({a, b}, false); });
      EXPECT_EQ(now.rows, start.rows) << what;
      EXPECT_EQ(now.unread, start.unread) << what;
      EXPECT_EQ(bool(now.changedIds), !unreadOnly) << what;

      // A hidden score takes the row out, and keeps it apart while it is unread.
      now = next([&] { return repo.setScore(b, -150); });
      EXPECT_EQ(at(now, b), -1) << what;
      EXPECT_EQ(now.hiddenUnread, QList<qint64>{b}) << what;
      EXPECT_EQ(now.rows.size(), start.rows.size() - 1) << what;
      now = next([&] { return repo.markRead({b}, true); });
      EXPECT_EQ(now.hiddenUnread, QList<qint64>()) << what;
      EXPECT_EQ(now.changedIds, QList<qint64>()) << what;
      // Shown again (read): a row new to the list of every message.
      now = next([&] { return repo.setScore(b, 0); });
      EXPECT_EQ(bool(now.changedIds), unreadOnly) << what;
      next([&] { return repo.markRead({b}, false); });
      now = next([&] { return repo.setScore(a, 0); });
      EXPECT_EQ(now.rows, start.rows) << what;
      EXPECT_EQ(now.flags, start.flags) << what;

      // A new message: the whole list again.
      const qint64 last = runTask(db->worker().run([](SqlConnection& c) {
        return c.selectOne("SELECT MAX(id) FROM messages")->at(0).toInteger();
      }));
      now = next([&] { return repo.insert(1, randomMessage(1000)); });
      EXPECT_FALSE(now.changedIds) << what;
      EXPECT_EQ(now.rows.size(), start.rows.size() + 1) << what;
      sub.cancel();
      exec("DELETE FROM messages WHERE id > ?", {last});
      exec("UPDATE messages SET is_starred = 0");
    }
}

// A filter list holds exactly the messages of the server's groups whose summaries (and bodies)
// the tree accepts, as the in-memory judgement of every stored message gives them: trees of every
// kind, each field, each relation, each kind of operand, over names and subjects whose lower
// cases collide or sort differently by code units than by code points, senders with FTN, raw,
// unreadable or no addresses, and scores of both signs; the counts are the list's.
TEST_F(MessageListIndexTest, FilterListsHoldTheMessagesTheTreeAcceptsInMemory) {
  using lw::FilterField;
  using lw::FilterNodePtr;
  using lw::FilterRelation;
  exec(
      "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'a.echo', 'echo'), (2, 1, "
      "'netmail', 'netmail'), (3, 2, 'b.echo', 'echo')");
  fill(120);
  for (int i = 0; i < 12; ++i) runTask(repo.insert(3, randomMessage(i)));
  exec("UPDATE messages SET from_ftn = '2:5020/' || (id % 4) WHERE id % 3 = 0");
  exec("UPDATE messages SET from_raw = 'User' || id || '@Example.org' WHERE id % 3 = 1");
  exec("UPDATE messages SET from_ftn = 'no address' WHERE id % 11 = 0");
  exec(
      "UPDATE messages SET to_name = CASE id % 2 WHEN 0 THEN 'All' ELSE 'Ёжик' END, to_ftn = "
      "CASE WHEN id % 5 = 0 THEN '2:5020/1.7' END");
  exec("UPDATE messages SET score = (id % 7) * 5 - 15");
  exec("UPDATE message_bodies SET body_text = 'Tea at FIVE' WHERE message_id % 4 = 0");
  exec("DELETE FROM message_bodies WHERE message_id % 9 = 0");
  const auto cond = [](FilterField field, FilterRelation relation, lw::FilterValue value) {
    return FilterNodePtr(std::make_shared<lw::FilterCondition>(field, relation, std::move(value)));
  };
  const auto text = [&cond](FilterField field, FilterRelation relation, const char* operand) {
    return cond(field, relation, lw::StringFilterValue{QString::fromUtf8(operand)});
  };
  const auto number = [&cond](FilterField field, FilterRelation relation, qint64 operand) {
    return cond(field, relation, lw::IntFilterValue{operand});
  };
  const auto date = [&cond](FilterRelation relation, const char* iso) {
    return cond(FilterField::date, relation,
                lw::DateFilterValue{lw::filterDateFromText(QString::fromLatin1(iso))});
  };
  const auto all = [](QList<FilterNodePtr> children) {
    return FilterNodePtr(std::make_shared<lw::FilterAnd>(std::move(children)));
  };
  const auto any = [](QList<FilterNodePtr> children) {
    return FilterNodePtr(std::make_shared<lw::FilterOr>(std::move(children)));
  };
  const auto isNot = [](FilterNodePtr child) {
    return FilterNodePtr(std::make_shared<lw::FilterNot>(std::move(child)));
  };
  const FilterNodePtr badRegex = text(FilterField::subject, FilterRelation::matchesRegex, "(");
  const QList<std::pair<const char*, FilterNodePtr>> trees{
      {"all", lw::FilterAll::instance()},
      {"nothing", isNot(lw::FilterAll::instance())},
      {"empty and", all({})},
      {"empty or", any({})},
      {"name equals", text(FilterField::fromName, FilterRelation::equals, "ПРИВЕТ")},
      {"name starts", text(FilterField::fromName, FilterRelation::startsWith, "пРи")},
      {"name starts empty", text(FilterField::fromName, FilterRelation::startsWith, "")},
      {"name below", text(FilterField::fromName, FilterRelation::lessThan, "b")},
      {"name above", text(FilterField::fromName, FilterRelation::greaterThan, "ab")},
      {"name contains", text(FilterField::fromName, FilterRelation::contains, "ЁЛ")},
      {"name regex", text(FilterField::fromName, FilterRelation::matchesRegex, "^[аa]")},
      {"subject equals", text(FilterField::subject, FilterRelation::equals, "re: A")},
      {"subject starts astral",
       text(FilterField::subject, FilterRelation::startsWith, "\xF0\x9F\x98\x80")},
      {"subject above U+FF21",
       text(FilterField::subject, FilterRelation::greaterThan, "\xEF\xBC\xA1")},
      {"subject below U+FF21",
       text(FilterField::subject, FilterRelation::lessThan, "\xEF\xBC\xA1")},
      {"subject contains", text(FilterField::subject, FilterRelation::contains, "B")},
      {"subject equals a number", number(FilterField::subject, FilterRelation::equals, 7)},
      {"subject bad regex", badRegex},
      {"not bad regex", isNot(badRegex)},
      {"sender contains", text(FilterField::from, FilterRelation::contains, ", 2:5020/1")},
      {"sender raw", text(FilterField::from, FilterRelation::contains, "<user1")},
      {"sender equals name", text(FilterField::from, FilterRelation::equals, "a")},
      {"address starts", text(FilterField::fromAddress, FilterRelation::startsWith, "2:5020/")},
      {"address empty", text(FilterField::fromAddress, FilterRelation::equals, "")},
      {"address above", text(FilterField::fromAddress, FilterRelation::greaterThan, "u")},
      {"to contains", text(FilterField::to, FilterRelation::contains, "ЁЖ")},
      {"to point", text(FilterField::to, FilterRelation::contains, "/1.7")},
      {"msgid starts", text(FilterField::msgId, FilterRelation::startsWith, "2:5020/1 1")},
      {"msgid nntp", text(FilterField::msgId, FilterRelation::equals, "<5@test>")},
      {"msgid none", text(FilterField::msgId, FilterRelation::equals, "")},
      {"body contains", text(FilterField::body, FilterRelation::contains, "five")},
      {"no body", isNot(text(FilterField::body, FilterRelation::contains, ""))},
      {"date before", date(FilterRelation::lessThan, "2023-11-14T22:13:01")},
      {"date after utc", date(FilterRelation::greaterThan, "2023-11-14T21:00:00Z")},
      {"date equals", date(FilterRelation::equals, "2023-11-14T22:13:02")},
      {"date as text", text(FilterField::date, FilterRelation::lessThan, "2023-11-14T22:13:01")},
      {"date contains", text(FilterField::date, FilterRelation::contains, "2023")},
      {"date not a date", text(FilterField::date, FilterRelation::lessThan, "soon")},
      {"score equals", number(FilterField::score, FilterRelation::equals, -5)},
      {"score below", number(FilterField::score, FilterRelation::lessThan, 0)},
      {"score above text", text(FilterField::score, FilterRelation::greaterThan, "-6")},
      {"score not a number", text(FilterField::score, FilterRelation::equals, "x")},
      {"score contains", text(FilterField::score, FilterRelation::contains, "1")},
      {"score starts", text(FilterField::score, FilterRelation::startsWith, "-")},
      {"score regex", text(FilterField::score, FilterRelation::matchesRegex, "^-1")},
      {"score against a date", date(FilterRelation::lessThan, "2023-11-14T22:13:01")},
      {"nested", all({any({text(FilterField::fromName, FilterRelation::startsWith, "a"),
                           text(FilterField::subject, FilterRelation::contains, "привет")}),
                      isNot(number(FilterField::score, FilterRelation::lessThan, 0))})},
      {"or with not", any({isNot(text(FilterField::fromName, FilterRelation::contains, "a")),
                           number(FilterField::score, FilterRelation::equals, 15)})},
  };
  const QList<MessageSummary> stored = runTask(repo.query(lw::FilterAll::instance(), std::nullopt));
  for (const auto& [what, tree] : trees) {
    QList<qint64> want;
    qint64 unread = 0;
    for (const MessageSummary& m : runTask(repo.query(tree, std::nullopt)))
      if (m.groupId() != 3) {
        want << m.id();
        if (!m.state().isRead()) ++unread;
      }
    std::sort(want.begin(), want.end());
    const lw::MessageListKeys keys = first(repo.watchListKeys(
        {{lw::MessageListScope::filtered(1, tree), MessageOrder::byArrival, false, false}}));
    QList<qint64> got = keys.list.ids;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << what;
    EXPECT_EQ(keys.list.total, want.size()) << what;
    EXPECT_EQ(keys.list.unread, unread) << what;
    // The other server's messages are never listed.
    EXPECT_LT(want.size(), stored.size()) << what;
  }
}

// A filter list's counts follow every flag write as a count afresh gives them, a read mark by
// changing them in place, a score that takes a row in or out of the list by counting it again.
TEST_F(MessageListIndexTest, FilterCountsAfterEveryFlagWriteEqualTheCountsReadAfresh) {
  exec(
      "INSERT INTO \"groups\" (id, server_id, name, kind) VALUES (1, 1, 'a.echo', 'echo'), (2, 1, "
      "'netmail', 'netmail')");
  fill(60);
  const lw::FilterNodePtr scored = std::make_shared<lw::FilterOr>(QList<lw::FilterNodePtr>{
      std::make_shared<lw::FilterCondition>(lw::FilterField::score, lw::FilterRelation::lessThan,
                                            lw::IntFilterValue{-4}),
      std::make_shared<lw::FilterCondition>(lw::FilterField::subject, lw::FilterRelation::contains,
                                            lw::StringFilterValue{QStringLiteral("a")})});
  QList<qint64> all;
  for (const MessageSummary& m : runTask(repo.query(lw::FilterAll::instance(), std::nullopt)))
    all << m.id();
  QList<lw::GroupCounts> seen;
  auto sub =
      repo.watchFilterCounts(1, scored).listen([&seen](const lw::GroupCounts& c) { seen << c; });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return !seen.isEmpty(); }));
  for (int step = 0; step < 40; ++step) {
    const qint64 id = all[int(rng.bounded(int(all.size())))];
    const int pick = int(rng.bounded(6));
    const qsizetype before = seen.size();
    if (pick < 4)
      runTask(repo.markRead({id}, pick % 2 == 0));
    else
      runTask(repo.setScore(id, pick == 4 ? -9 : 0));
    ASSERT_TRUE(lw::testing::spinUntil([&] { return seen.size() > before; })) << step;
    qint64 total = 0;
    qint64 unread = 0;
    for (const MessageSummary& m : runTask(repo.query(scored, std::nullopt))) {
      ++total;
      if (!m.state().isRead()) ++unread;
    }
    ASSERT_EQ(seen.last().total(), total) << step;
    ASSERT_EQ(seen.last().unread(), unread) << step;
    ASSERT_EQ(seen.last(), first(repo.watchFilterCounts(1, scored))) << step;
  }
  sub.cancel();
}
