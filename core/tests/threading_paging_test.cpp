#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "core/search/message_paging.h"
#include "core/search/threading.h"

using namespace lw;

namespace {
namespace threading_paging_test {

struct Spec {
  qint64 id = 0;
  qint64 arrivedMs = 0;
  std::optional<NaiveDateTime> writtenAt;
  QString subject;
  QString fromName;
  std::optional<QString> msgId;    // "origin serial"
  std::optional<QString> replyTo;  // "origin serial"
  std::optional<QString> nntpId;
  QStringList references;
};

MessageSummary make(const Spec& s) {
  MessageSummary::Fields f;
  f.id = s.id;
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(s.arrivedMs, Qt::UTC);
  f.envelope.writtenAt = s.writtenAt;
  f.envelope.subject = s.subject;
  f.envelope.from = MessageAddressee(s.fromName);
  if (s.msgId) f.envelope.msgId = FtnMsgId::tryParse(*s.msgId);
  if (s.replyTo) f.envelope.replyTo = FtnReplyId::tryParse(*s.replyTo);
  f.envelope.nntpMessageId = s.nntpId;
  f.envelope.references = s.references;
  return MessageSummary(f);
}

// A message with an MSGID "1:1/1 <id>" that replies to `parent` (0: to nothing), arrived at
// `seconds`.
MessageSummary ftn(qint64 id, qint64 parent, qint64 seconds) {
  Spec s;
  s.id = id;
  s.arrivedMs = seconds * 1000;
  s.msgId = QStringLiteral("1:1/1 %1").arg(id);
  if (parent) s.replyTo = QStringLiteral("1:1/1 %1").arg(parent);
  return make(s);
}

// The rows as "id/depth" with a trailing "!" for an orphan.
QStringList shape(const QList<ThreadRow<MessageSummary>>& rows) {
  QStringList out;
  for (const auto& r : rows) {
    out.append(QStringLiteral("%1/%2%3").arg(QString::number(r.item.id()), QString::number(r.depth),
                                             r.orphan ? QStringLiteral("!") : QString()));
  }
  return out;
}

QStringList shape(const QList<ThreadRow<qint64>>& rows) {
  QStringList out;
  for (const auto& r : rows) {
    out.append(QStringLiteral("%1/%2%3").arg(QString::number(r.item), QString::number(r.depth),
                                             r.orphan ? QStringLiteral("!") : QString()));
  }
  return out;
}

// The thread keys of the messages, their identities numbered as a reader numbers them.
QList<MessageThreadKey> keysOf(const QList<MessageSummary>& items) {
  ThreadIdNumbering numbers;
  QList<MessageThreadKey> keys;
  for (const MessageSummary& m : items) {
    MessageThreadKey key;
    key.id = m.id();
    key.dateKey = std::get<qint64>(messageSortKey(MessageOrder::byDate, m));
    if (const auto id = messageThreadId(m)) key.threadId = numbers.number(id->toUtf8());
    if (const auto parent = messageThreadParentId(m))
      key.parentId = numbers.number(parent->toUtf8());
    keys.append(key);
  }
  return keys;
}

// The messages as a thread list comes: sorted by the byDate comparator, ties in input order.
QList<MessageSummary> byDate(QList<MessageSummary> items) {
  const MessageCompare ascending = messageComparator(MessageOrder::byDate, false);
  std::stable_sort(items.begin(), items.end(),
                   [&](const auto& a, const auto& b) { return ascending(a, b) < 0; });
  return items;
}

QList<qint64> ids(const QList<MessageSummary>& items) {
  QList<qint64> out;
  for (const auto& m : items) out.append(m.id());
  return out;
}

// The paging rule walked from the front of the list, as the reference for the binary search.
qsizetype linearStart(const QList<MessageSummary>& sorted, const MessageSortKey& key, qint64 id,
                      bool descending, MessageOrder order) {
  for (qsizetype i = 0; i < sorted.size(); ++i) {
    int c = compareSortKeys(messageSortKey(order, sorted[i]), key);
    if (c == 0) c = sorted[i].id() < id ? -1 : (sorted[i].id() > id ? 1 : 0);
    if (descending ? c < 0 : c > 0) return i;
  }
  return sorted.size();
}

}  // namespace threading_paging_test
}  // namespace

TEST(MessagePaging, SortKeysAndComparator) {
  threading_paging_test::Spec early;
  early.arrivedMs = -1500;  // 1969-12-31 23:59:58.5
  early.subject = QStringLiteral("Über ALLES");
  early.fromName = QStringLiteral("Иван");
  const MessageSummary m = threading_paging_test::make(early);
  EXPECT_EQ(messageSortKey(MessageOrder::byArrival, m), MessageSortKey(qint64(-2)));
  EXPECT_EQ(messageSortKey(MessageOrder::byDate, m), MessageSortKey(qint64(-2)));
  EXPECT_EQ(messageSortKey(MessageOrder::bySubject, m),
            MessageSortKey(QStringLiteral("über alles")));
  EXPECT_EQ(messageSortKey(MessageOrder::byFrom, m), MessageSortKey(QStringLiteral("иван")));
  threading_paging_test::Spec written = early;
  written.writtenAt = NaiveDateTime(1969, 12, 31, 23, 59, 59);  // read as UTC
  EXPECT_EQ(messageSortKey(MessageOrder::byDate, threading_paging_test::make(written)),
            MessageSortKey(qint64(-1)));
  EXPECT_EQ(messageSortKey(MessageOrder::byArrival, threading_paging_test::make(written)),
            MessageSortKey(qint64(-2)));

  // Equal keys: the smaller id first; descending reverses the tie-break too.
  const MessageSummary a = threading_paging_test::ftn(1, 0, 100);
  const MessageSummary b = threading_paging_test::ftn(2, 0, 100);
  const MessageSummary c = threading_paging_test::ftn(3, 0, 50);
  EXPECT_LT(messageComparator(MessageOrder::byDate, false)(a, b), 0);
  EXPECT_GT(messageComparator(MessageOrder::byDate, true)(a, b), 0);
  EXPECT_GT(messageComparator(MessageOrder::byDate, false)(a, c), 0);
  // Texts compare by code units: "Z" before "a" before "é", a prefix first.
  EXPECT_LT(compareSortKeys(QStringLiteral("ab"), QStringLiteral("abc")), 0);
  EXPECT_LT(compareSortKeys(QStringLiteral("Z"), QStringLiteral("a")), 0);
  EXPECT_LT(compareSortKeys(QStringLiteral("z"), QStringLiteral("é")), 0);
  EXPECT_THROW(compareSortKeys(qint64(1), QStringLiteral("1")), TypeError);
}

TEST(MessagePaging, PagesAndCursors) {
  QList<MessageSummary> list;
  for (qint64 id = 1; id <= 5; ++id)
    list.append(threading_paging_test::ftn(id, 0, 1'700'000'000 + id / 2));
  const Page<MessageSummary> first = pageSorted(list, std::nullopt, false, 2, MessageOrder::byDate);
  EXPECT_EQ(threading_paging_test::ids(first.items), (QList<qint64>{1, 2}));
  EXPECT_EQ(first.nextCursor, QStringLiteral(R"({"k":1700000001,"id":2})"));
  const auto second = pageSorted(list, first.nextCursor, false, 2, MessageOrder::byDate);
  EXPECT_EQ(threading_paging_test::ids(second.items), (QList<qint64>{3, 4}));
  // The last page: it ends exactly at the end of the list, so no cursor.
  const auto third = pageSorted(list, second.nextCursor, false, 1, MessageOrder::byDate);
  EXPECT_EQ(threading_paging_test::ids(third.items), (QList<qint64>{5}));
  EXPECT_EQ(third.nextCursor, std::nullopt);
  EXPECT_EQ(pageSorted(list, std::nullopt, false, 10, MessageOrder::byDate).nextCursor,
            std::nullopt);
  EXPECT_TRUE(pageSorted({}, std::nullopt, false, 10, MessageOrder::byDate).items.isEmpty());
  // The item of the cursor was deleted since: paging goes on after its position.
  QList<MessageSummary> without = list;
  without.removeAt(1);
  EXPECT_EQ(threading_paging_test::ids(
                pageSorted(without, first.nextCursor, false, 2, MessageOrder::byDate).items),
            (QList<qint64>{3, 4}));
  // Text keys.
  threading_paging_test::Spec s;
  s.id = 3;
  s.subject = QStringLiteral("Re: \"Hello\"");
  const QList<MessageSummary> subjects{threading_paging_test::make(s),
                                       threading_paging_test::ftn(9, 0, 1)};
  EXPECT_EQ(pageSorted(subjects, std::nullopt, true, 1, MessageOrder::bySubject).nextCursor,
            QStringLiteral(R"({"k":"re: \"hello\"","id":3})"));

  for (const char* bad : {"not json", "[1,2]", R"({"id":1})", R"({"k":null,"id":1})",
                          R"({"k":1,"id":"1"})", R"({"k":1,"id":1.5})", R"({"k":1})", "\"k\""}) {
    try {
      pageSorted(list, QString::fromUtf8(bad), false, 2, MessageOrder::byDate);
      ADD_FAILURE() << bad;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Malformed page cursor")) << bad;
      EXPECT_EQ(e.source(), QString::fromUtf8(bad));
    }
  }
  // A cursor of another order's kind.
  EXPECT_THROW(
      pageSorted(list, QStringLiteral(R"({"k":"x","id":1})"), false, 2, MessageOrder::byDate),
      TypeError);
  EXPECT_THROW(
      pageSorted(list, QStringLiteral(R"({"k":5,"id":1})"), false, 2, MessageOrder::byFrom),
      TypeError);
}

TEST(MessagePaging, BinarySearchGivesTheSamePagesAsTheWalk) {
  QRandomGenerator rng(7);
  for (int round = 0; round < 200; ++round) {
    const MessageOrder order = enumValues<MessageOrder>()[round % 4];
    const bool descending = round % 3 == 0;
    QList<MessageSummary> all;
    const int n = rng.bounded(0, 40);
    for (int i = 0; i < n; ++i) {
      threading_paging_test::Spec s;
      s.id = rng.bounded(1, 60);
      s.arrivedMs = qint64(rng.bounded(-3000, 3000)) * 7;  // equal keys are common
      s.subject = QString(QChar(u'a' + rng.bounded(0, 3))).repeated(rng.bounded(1, 3));
      s.fromName = QString(QChar(u'A' + rng.bounded(0, 3)));
      all.append(threading_paging_test::make(s));
    }
    std::stable_sort(all.begin(), all.end(), [&](const auto& a, const auto& b) {
      return messageComparator(order, descending)(a, b) < 0;
    });
    // Cursors of items still there and of items dropped from the list.
    QList<MessageSummary> kept;
    for (const auto& m : all) {
      if (rng.bounded(4) != 0) kept.append(m);
    }
    for (const auto& m : all) {
      const MessageSortKey key = messageSortKey(order, m);
      const int limit = rng.bounded(1, 6);
      const Page<MessageSummary> page =
          pageSorted(kept, pageCursor(key, m.id()), descending, limit, order);
      const qsizetype start =
          threading_paging_test::linearStart(kept, key, m.id(), descending, order);
      EXPECT_EQ(threading_paging_test::ids(page.items),
                threading_paging_test::ids(kept.mid(start, limit)));
      EXPECT_EQ(page.nextCursor.has_value(), start + limit < kept.size());
    }
  }
}

TEST(Threading, ThreadIds) {
  threading_paging_test::Spec s;
  s.msgId = QStringLiteral("2:5020/1 0a1b2c3d");
  s.nntpId = QStringLiteral("<x@y>");
  s.references = QStringList{QStringLiteral("<a@b>"), QStringLiteral("<c@d>")};
  EXPECT_EQ(messageThreadId(threading_paging_test::make(s)),
            QStringLiteral("ftn:2:5020/1 0a1b2c3d"));
  EXPECT_EQ(messageThreadParentId(threading_paging_test::make(s)), QStringLiteral("nntp:<c@d>"));
  s.replyTo = QStringLiteral("2:5020/2 11112222");
  EXPECT_EQ(messageThreadParentId(threading_paging_test::make(s)),
            QStringLiteral("ftn:2:5020/2 11112222"));
  s.msgId.reset();
  EXPECT_EQ(messageThreadId(threading_paging_test::make(s)), QStringLiteral("nntp:<x@y>"));
  EXPECT_EQ(messageThreadId(threading_paging_test::make(threading_paging_test::Spec{})),
            std::nullopt);
  EXPECT_EQ(messageThreadParentId(threading_paging_test::make(threading_paging_test::Spec{})),
            std::nullopt);
}

TEST(Threading, FlattensRepliesOrphansDuplicatesAndCycles) {
  using threading_paging_test::ftn;
  // 5 replies to 1, 3 replies to 1 (earlier), 4 replies to 3; 6 to a missing parent; 7 to itself.
  QList<MessageSummary> list{ftn(5, 1, 50), ftn(1, 0, 10), ftn(3, 1, 30),
                             ftn(6, 99, 5), ftn(4, 3, 40), ftn(7, 7, 1)};
  EXPECT_EQ(threading_paging_test::shape(flattenMessageThreads(list, false, false)),
            (QStringList{"7/0", "6/0!", "1/0", "3/1", "4/2", "5/1"}));
  EXPECT_EQ(threading_paging_test::shape(flattenMessageThreads(list, false, true)),
            (QStringList{"1/0", "3/1", "4/2", "5/1", "6/0!", "7/0"}));

  // A cycle (8 replies to 9, 9 to 8) is rooted at its first item in input order, no orphans.
  EXPECT_EQ(threading_paging_test::shape(
                flattenMessageThreads({ftn(9, 8, 1), ftn(8, 9, 2)}, false, false)),
            (QStringList{"9/0", "8/1"}));
  // A cycle with a tail hanging below it.
  EXPECT_EQ(threading_paging_test::shape(flattenMessageThreads(
                {ftn(10, 12, 3), ftn(11, 10, 2), ftn(12, 11, 1), ftn(13, 11, 4)}, false, false)),
            (QStringList{"10/0", "11/1", "12/2", "13/2"}));

  // Two messages with one MSGID: replies go to the first; the second is placed by its own parent.
  threading_paging_test::Spec dup;
  dup.id = 21;
  dup.arrivedMs = 2000;
  dup.msgId = QStringLiteral("1:1/1 20");
  dup.replyTo = QStringLiteral("1:1/1 1");
  EXPECT_EQ(threading_paging_test::shape(flattenMessageThreads(
                {ftn(20, 0, 1), threading_paging_test::make(dup), ftn(22, 20, 3), ftn(1, 0, 4)},
                false, false)),
            (QStringList{"20/0", "22/1", "1/0", "21/1"}));

  // By activity: the thread whose newest message is newest comes last (first with newestFirst).
  QList<MessageSummary> active{ftn(30, 0, 10), ftn(31, 0, 20), ftn(32, 30, 100)};
  EXPECT_EQ(threading_paging_test::shape(flattenMessageThreads(active, false, false)),
            (QStringList{"30/0", "32/1", "31/0"}));
  EXPECT_EQ(threading_paging_test::shape(flattenMessageThreads(active, true, false)),
            (QStringList{"31/0", "30/0", "32/1"}));
  EXPECT_EQ(threading_paging_test::shape(flattenMessageThreads(active, true, true)),
            (QStringList{"30/0", "32/1", "31/0"}));
  EXPECT_TRUE(flattenMessageThreads({}, true, true).isEmpty());

  // The generic form over news threading, with a root comparison of its own.
  threading_paging_test::Spec root;
  root.id = 40;
  root.nntpId = QStringLiteral("<r@x>");
  threading_paging_test::Spec reply = root;
  reply.id = 41;
  reply.nntpId = QStringLiteral("<s@x>");
  reply.references = QStringList{QStringLiteral("<old@x>"), QStringLiteral("<r@x>")};
  const auto byId = [](const MessageSummary& a, const MessageSummary& b) {
    return a.id() < b.id() ? -1 : (a.id() > b.id() ? 1 : 0);
  };
  const auto rows = flattenTree<MessageSummary>(
      {threading_paging_test::make(reply), threading_paging_test::make(root)}, byId);
  EXPECT_EQ(threading_paging_test::shape(rows), (QStringList{"40/0", "41/1"}));
}

TEST(Threading, DateThreadsEqualTheGeneralFlatteningOnRandomLists) {
  // The general form with the byDate comparators, against the date flattening of the messages and
  // of their thread keys: random forests with ties of date, shared MSGIDs, replies to missing
  // parents, cycles, self-replies, news references, in shuffled input order and in id order (as a
  // store reads them), some spanning more than 2^32 seconds; and one list holding a message twice.
  QRandomGenerator rng(35);
  for (int round = 0; round < 60; ++round) {
    const int n = 1 + int(rng.bounded(120));
    QList<MessageSummary> list;
    for (int i = 0; i < n; ++i) {
      threading_paging_test::Spec s;
      s.id = 1 + i;
      s.arrivedMs = qint64(rng.bounded(6)) * 1000 + rng.bounded(3);
      if (rng.bounded(3) == 0) s.writtenAt = NaiveDateTime(2024, 1, 1, 0, 0, int(rng.bounded(4)));
      if (i == 0 && round % 5 == 2) s.writtenAt = NaiveDateTime(9999, 12, 31, 23, 59, 59);
      const int shape = int(rng.bounded(10));
      if (shape < 7) s.msgId = QStringLiteral("1:1/1 %1").arg(rng.bounded(shape == 0 ? 5 : n));
      if (shape >= 7) s.nntpId = QStringLiteral("<%1@x>").arg(rng.bounded(n));
      if (rng.bounded(4) != 0) {
        const qint64 parent = rng.bounded(n + 3);
        if (s.msgId)
          s.replyTo = QStringLiteral("1:1/1 %1").arg(parent);
        else
          s.references = {QStringLiteral("<%1@x>").arg(parent)};
      }
      list.append(threading_paging_test::make(s));
    }
    for (qsizetype i = list.size() - 1; i > 0; --i)
      list.swapItemsAt(i, qsizetype(rng.bounded(int(i + 1))));
    if (round % 10 == 9) list.append(list[qsizetype(rng.bounded(int(list.size())))]);
    QList<MessageSummary> byId = list;
    std::stable_sort(
        byId.begin(), byId.end(),
        [](const MessageSummary& a, const MessageSummary& b) { return a.id() < b.id(); });
    const MessageCompare ascending = messageComparator(MessageOrder::byDate, false);
    const MessageCompare descending = messageComparator(MessageOrder::byDate, true);
    for (bool byActivity : {false, true}) {
      for (bool newestFirst : {false, true}) {
        for (const QList<MessageSummary>* input : {&list, &byId}) {
          const auto general = threading_paging_test::shape(flattenTree<MessageSummary>(
              *input, ascending, newestFirst ? descending : MessageCompare(),
              byActivity ? ascending : MessageCompare()));
          ASSERT_EQ(
              threading_paging_test::shape(flattenMessageThreads(*input, byActivity, newestFirst)),
              general)
              << "round " << round << " activity " << byActivity << " newest " << newestFirst;
          // The keys thread as the list sorted by date does, whatever their own order.
          ASSERT_EQ(threading_paging_test::shape(flattenThreadKeys(
                        threading_paging_test::keysOf(*input), byActivity, newestFirst)),
                    threading_paging_test::shape(flattenTree<MessageSummary>(
                        threading_paging_test::byDate(*input), ascending,
                        newestFirst ? descending : MessageCompare(),
                        byActivity ? ascending : MessageCompare())))
              << "keys, round " << round << " activity " << byActivity << " newest " << newestFirst
              << " in id order " << (input == &byId);
        }
      }
    }
  }
  // Lists long enough that the links and the ranks are computed on two threads at once (the
  // ranks by two threads at once too); the last round's dates spread over years, so that they
  // are sorted in more passes.
  for (int round = 0; round < 3; ++round) {
    const int n = 20000 + int(rng.bounded(5000));
    const qint64 seconds = round == 2 ? 400'000'000 : 600;
    QList<MessageSummary> list;
    for (int i = 0; i < n; ++i) {
      threading_paging_test::Spec s;
      s.id = 1 + i;
      s.arrivedMs = qint64(rng.bounded(seconds)) * 1000 + rng.bounded(3);
      const int shape = int(rng.bounded(10));
      if (shape < 7) s.msgId = QStringLiteral("1:1/1 %1").arg(rng.bounded(shape == 0 ? 50 : n));
      if (shape >= 7) s.nntpId = QStringLiteral("<%1@x>").arg(rng.bounded(n));
      if (rng.bounded(4) != 0) {
        const qint64 parent = rng.bounded(n + 300);
        if (s.msgId)
          s.replyTo = QStringLiteral("1:1/1 %1").arg(parent);
        else
          s.references = {QStringLiteral("<%1@x>").arg(parent)};
      }
      list.append(threading_paging_test::make(s));
    }
    const MessageCompare ascending = messageComparator(MessageOrder::byDate, false);
    const MessageCompare descending = messageComparator(MessageOrder::byDate, true);
    for (bool byActivity : {false, true}) {
      for (bool newestFirst : {false, true}) {
        const auto general = threading_paging_test::shape(
            flattenTree<MessageSummary>(threading_paging_test::byDate(list), ascending,
                                        newestFirst ? descending : MessageCompare(),
                                        byActivity ? ascending : MessageCompare()));
        ASSERT_EQ(threading_paging_test::shape(flattenThreadKeys(
                      threading_paging_test::keysOf(list), byActivity, newestFirst)),
                  general)
            << "long round " << round << " activity " << byActivity << " newest " << newestFirst;
      }
    }
  }
  // Forests as a store mostly holds them: in id order, every reply after the message it answers.
  for (int round = 0; round < 30; ++round) {
    const int n = 1 + int(rng.bounded(150));
    QList<MessageSummary> list;
    for (int i = 0; i < n; ++i) {
      threading_paging_test::Spec s;
      s.id = 1 + i;
      s.arrivedMs = qint64(rng.bounded(6)) * 1000 + rng.bounded(3);
      if (rng.bounded(3) == 0) s.writtenAt = NaiveDateTime(2024, 1, 1, 0, 0, int(rng.bounded(4)));
      s.msgId = QStringLiteral("1:1/1 %1").arg(i);
      if (i > 0 && rng.bounded(3) != 0) s.replyTo = QStringLiteral("1:1/1 %1").arg(rng.bounded(i));
      list.append(threading_paging_test::make(s));
    }
    const MessageCompare ascending = messageComparator(MessageOrder::byDate, false);
    const MessageCompare descending = messageComparator(MessageOrder::byDate, true);
    for (bool byActivity : {false, true}) {
      for (bool newestFirst : {false, true}) {
        ASSERT_EQ(threading_paging_test::shape(flattenThreadKeys(
                      threading_paging_test::keysOf(list), byActivity, newestFirst)),
                  threading_paging_test::shape(
                      flattenTree<MessageSummary>(threading_paging_test::byDate(list), ascending,
                                                  newestFirst ? descending : MessageCompare(),
                                                  byActivity ? ascending : MessageCompare())))
            << "tidy round " << round << " activity " << byActivity << " newest " << newestFirst;
      }
    }
  }
}

TEST(Threading, ThreadKeysWithSortedRunsThreadAsTheWholeListSortedAtOnce) {
  // Keys in id order (with gaps) cut into stretches at random places, some empty, each sorted
  // into a run on its own: the rows equal those of the list sorted whole. Dates tie within and
  // across stretches, come in id order or not, and spread over a few seconds to many years;
  // short lists and lists long enough for the links and the ranks on two threads.
  QRandomGenerator rng(126);
  for (int round = 0; round < 48; ++round) {
    const bool longList = round % 4 == 3;
    const qint32 n = longList ? 20000 + qint32(rng.bounded(6000)) : 1 + qint32(rng.bounded(200));
    // Date spreads sorted in one pass, in two and in three.
    const qint64 spread =
        std::array<qint64, 4>{4, 3000, qint64(1) << 20, qint64(1) << 31}[round / 2 % 4];
    const bool inOrder = round % 8 == 5;
    QList<MessageThreadKey> keys;
    qint64 id = 0;
    for (qint32 i = 0; i < n; ++i) {
      MessageThreadKey k;
      k.id = id += 1 + qint64(rng.bounded(3));
      k.dateKey = 1600000000 +
                  (inOrder ? qint64(i) * spread / n : qint64(rng.generate64() % quint64(spread)));
      k.threadId = rng.bounded(5) == 0 ? -1 : qint32(rng.bounded(n / 2 + 1));
      k.parentId = rng.bounded(3) == 0 ? -1 : qint32(rng.bounded(n / 2 + 3));
      keys.append(k);
    }
    std::vector<qint32> cuts{0, n};
    for (int c = int(rng.bounded(5)); c > 0; --c) cuts.push_back(qint32(rng.bounded(n + 1)));
    std::sort(cuts.begin(), cuts.end());
    std::vector<ThreadKeyRun> runs;
    for (size_t c = 1; c < cuts.size(); ++c) {
      auto run = threadKeyRunOf(keys.constData(), cuts[c - 1], cuts[c] - cuts[c - 1]);
      ASSERT_TRUE(run) << "round " << round;
      runs.push_back(*std::move(run));
    }
    for (bool byActivity : {false, true})
      for (bool newestFirst : {false, true})
        ASSERT_EQ(flattenThreadKeys(keys, byActivity, newestFirst, runs),
                  flattenThreadKeys(keys, byActivity, newestFirst))
            << "round " << round << " activity " << byActivity << " newest " << newestFirst;
    // Runs that leave keys out are not used: the list is sorted whole.
    if (runs.size() > 1 && !runs.back().items.empty()) {
      runs.pop_back();
      EXPECT_EQ(flattenThreadKeys(keys, false, false, runs), flattenThreadKeys(keys, false, false));
    }
  }
  // No run where the ids do not ascend or the dates lie 2^32 seconds apart or more.
  QList<MessageThreadKey> keys(3);
  for (qsizetype i = 0; i < keys.size(); ++i) keys[i].id = 1 + i;
  keys[2].dateKey = qint64(1) << 32;
  EXPECT_FALSE(threadKeyRunOf(keys.constData(), 0, 3));
  EXPECT_TRUE(threadKeyRunOf(keys.constData(), 0, 2));
  keys[1].id = 1;
  EXPECT_FALSE(threadKeyRunOf(keys.constData(), 0, 2));
}

TEST(Threading, ThreadKeysInIdOrderTakeTheOldestOfARepeatedMsgidAndRootACycleAtItsOldest) {
  // Keys come in id order (as the store reads them); the thread list they stand for comes in date
  // order, and there the first message with a MSGID takes its replies and a cycle's first message
  // roots it. "dup" has the MSGID of 20 but is older.
  using threading_paging_test::ftn;
  const auto dupOf20 = [](qint64 id, qint64 seconds) {
    threading_paging_test::Spec s;
    s.id = id;
    s.arrivedMs = seconds * 1000;
    s.msgId = QStringLiteral("1:1/1 20");
    return threading_paging_test::make(s);
  };
  struct Case {
    const char* what;
    QList<MessageSummary> idOrder;
    QStringList rows;
  };
  const QList<Case> cases{
      {"a later id with an older date takes the replies",
       {ftn(20, 0, 5), dupOf20(21, 1), ftn(22, 20, 9)},
       {"21/0", "22/1", "20/0"}},
      {"the older of the two is also the lower id",
       {dupOf20(20, 1), ftn(21, 0, 5), dupOf20(22, 3), ftn(23, 20, 9)},
       {"20/0", "23/1", "22/0", "21/0"}},
      {"equal dates: the lower id is first",
       {ftn(20, 0, 4), dupOf20(21, 4), ftn(22, 20, 9)},
       {"20/0", "22/1", "21/0"}},
      {"a cycle is rooted at its oldest message, not its lowest id",
       {ftn(8, 9, 7), ftn(9, 8, 2), ftn(10, 8, 8)},
       {"9/0", "8/1", "10/2"}},
  };
  for (const Case& c : cases) {
    const QList<MessageSummary> listed = threading_paging_test::byDate(c.idOrder);
    for (bool byActivity : {false, true}) {
      EXPECT_EQ(threading_paging_test::shape(
                    flattenThreadKeys(threading_paging_test::keysOf(c.idOrder), byActivity, false)),
                threading_paging_test::shape(flattenMessageThreads(listed, byActivity, false)))
          << c.what;
    }
    EXPECT_EQ(threading_paging_test::shape(
                  flattenThreadKeys(threading_paging_test::keysOf(c.idOrder), false, false)),
              c.rows)
        << c.what;
  }
}

TEST(Threading, DeepReplyChainDoesNotOverflowTheStack) {
  QList<MessageSummary> chain;
  const int depth = 10'000;
  for (int i = depth; i >= 1; --i) chain.append(threading_paging_test::ftn(i, i - 1, i));
  const auto rows = flattenMessageThreads(chain, true, false);
  ASSERT_EQ(rows.size(), depth);
  EXPECT_EQ(rows.first().item.id(), 1);
  EXPECT_EQ(rows.last().item.id(), depth);
  EXPECT_EQ(rows.last().depth, depth - 1);
  // The same chain closed into one cycle: rooted at the first item of the input.
  chain.last() = threading_paging_test::ftn(1, depth, 1);
  const auto cycle = flattenMessageThreads(chain, false, false);
  ASSERT_EQ(cycle.size(), depth);
  EXPECT_EQ(cycle.first().item.id(), depth);
}

TEST(Threading, IdentityNumbersGoByTextWhateverTheHashesSay) {
  // Texts that repeat, are empty, are prefixes of each other or differ in their last byte, numbered
  // in the order they first come; with the real hash, with one hash for all (every lookup meets the
  // earlier texts), with hashes that differ only in the bits that place an entry or only in the
  // bits kept with it; one by one and in runs, the table growing from its smallest size.
  QRandomGenerator rng(40);
  const QList<QByteArray> fixed{"",    "a",           "ab",           "abc",
                                "abd", "ftn:1:1/1 1", "ftn:1:1/1 10", "nntp:<1@x>"};
  QList<QByteArray> texts;
  QHash<QByteArray, qint32> firstSeen;
  QList<qint32> want;
  for (int i = 0; i < 3000; ++i) {
    const QByteArray text = rng.bounded(4) == 0
                                ? fixed[int(rng.bounded(int(fixed.size())))]
                                : "ftn:2:5020/1 " + QByteArray::number(rng.bounded(700));
    texts.append(text);
    want.append(*firstSeen.insert(text, firstSeen.value(text, qint32(firstSeen.size()))));
  }
  const QList<std::pair<const char*, ThreadIdNumbering::Hash>> hashes{
      {"real", nullptr},
      {"one for all", [](QByteArrayView) { return quint64(7); }},
      {"place only", [](QByteArrayView t) { return quint64(t.size()); }},
      {"kept only", [](QByteArrayView t) { return quint64(t.size()) << 40; }}};
  for (const auto& [label, hash] : hashes) {
    ThreadIdNumbering oneByOne(0, hash);
    QList<qint32> got;
    for (const QByteArray& text : texts) got.append(oneByOne.number(text));
    EXPECT_EQ(got, want) << label;
    EXPECT_EQ(oneByOne.size(), firstSeen.size()) << label;

    ThreadIdNumbering inRuns(0, hash);
    std::vector<QByteArrayView> views(texts.begin(), texts.end());
    std::vector<qint32> numbers(views.size());
    inRuns.numberAll(views.data(), qsizetype(views.size()), numbers.data());
    EXPECT_EQ(QList<qint32>(numbers.begin(), numbers.end()), want) << label;
  }
}
