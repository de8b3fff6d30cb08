// The reader pane on a group of a million messages over the real store (threads of five, every
// message read but two): the entry row, a read mark and its counters, next-unread to the last
// unread message, folding its thread, a read mark under the fold and a change of the sort, each
// checked for its result and for how many rows the store made summaries of meanwhile (the pane
// holds the list as key rows, so opening it reads no more than a few windows either).
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/providers/widget_watch.h"
#include "app/screens/reader/message_list.h"
#include "app/screens/reader/reader_pane.h"
#include "app/tests/store_scope.h"
#include "backend/groups/group_providers.h"
#include "backend/reader/message_providers.h"
#include "db/repositories/drift_message_repository.h"
#include "db/tables.h"
#include "testing/async_testing.h"

namespace reader_pane_large_group_test {

using namespace lw;

constexpr qint64 kMessages = 1000000;
// More than a screenful's rows read again (and the rows around them) counts as reading the list.
constexpr qint64 kFewWindows = 600;

// Generous: a million rows on a busy two-core machine take minutes where they take seconds here.
template <typename P>
bool settle(P done, int ms = 600000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

class ReaderPaneLargeGroupTest : public ::testing::Test, protected lw::testing::StoreScope {
 protected:
  void SetUp() override {
    useReaderRepository();
    const qint64 server = addServer(QStringLiteral("Uplink"));
    group = addGroup(server, QStringLiteral("BIG.AREA"));
    first = addMessage(group, QStringLiteral("Topic 0"));
    // The rest copied from the first in one statement: message i replies to the first of its
    // five (i - i % 5), arrives a second after i - 1, and is read, but for the messages 12 and
    // the last.
    const qint64 g = group, f = first;
    lw::testing::runTask(
        db.worker().write(
            {TableUpdate{TableRef(messagesTable())}},
            [g, f](SqlConnection& c) {
              c.execute(
                  QStringLiteral(
                      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < "
                      "?) INSERT INTO messages (group_id, from_name, from_ftn, from_raw, "
                      "to_name, to_ftn, to_raw, subject, written_at, arrived_at, msgid_origin, "
                      "msgid_serial, reply_origin, reply_serial, nntp_message_id, "
                      "nntp_references, article_number, attrs, local_flags, security, is_read, "
                      "is_starred, score, bad_mail_reason) SELECT group_id, from_name, "
                      "from_ftn, from_raw, to_name, to_ftn, to_raw, CASE WHEN k.i % 5 = 0 THEN "
                      "'Topic ' || (k.i / 5) ELSE 'Re: Topic ' || (k.i / 5) END, NULL, "
                      "arrived_at + k.i * 1000, '2:5020/1', printf('%08x', k.i + 1), CASE WHEN "
                      "k.i % 5 = 0 THEN NULL ELSE '2:5020/1' END, CASE WHEN k.i % 5 = 0 THEN "
                      "NULL ELSE printf('%08x', k.i - k.i % 5 + 1) END, NULL, nntp_references, "
                      "NULL, attrs, local_flags, security, k.i <> 12 AND k.i <> ? - 1, 0, 0, "
                      "NULL FROM messages, k WHERE messages.id = ?"),
                  {kMessages - 1, kMessages, f});
              c.execute(
                  QStringLiteral("UPDATE messages SET is_read = 1, msgid_origin = '2:5020/1', "
                                 "msgid_serial = '00000001' WHERE id = ?"),
                  {f});
              c.execute(QStringLiteral(
                            "INSERT OR REPLACE INTO group_message_counts (group_id, total, unread) "
                            "SELECT group_id, count(*), sum(is_read = 0) FROM messages WHERE "
                            "group_id = ?"),
                        {g});
            }),
        600000);
    open();
  }

  qint64 group = 0;
  qint64 first = 0;
};

TEST_F(ReaderPaneLargeGroupTest, AMillionMessagesReadOnlyTheirWindowForEachStep) {
  ReaderPaneController controller;
  qint64 before = DriftMessageRepository::summariesRead();
  MessagesScreenInputs in;
  in.groupId = group;
  in.chrome = ReaderChrome::desktop;
  in.layout = MessagesLayout::verticalSplit;
  in.listStyle = MessageListStyle::auto_;
  in.look = ListLook::desktop;
  auto pane = std::make_unique<ReaderPane>(*scope, in, &controller);
  pane->resize(1000, 700);
  pane->show();
  auto* counts = new WidgetWatch(pane.get(), *scope);
  counts->follow<AsyncValue<GroupCounts>>(groupCountsProvider(group),
                                          [](const AsyncValue<GroupCounts>&) {});
  const auto unread = [&]() -> qint64 {
    const AsyncValue<GroupCounts> c = scope->read(groupCountsProvider(group));
    return c.valueOrNull() ? c.valueOrNull()->unread() : -1;
  };
  MessageRowsModel* rows = pane->list()->rowsModel();
  const auto cursorData = [&](int role) { return rows->index(rows->cursorIndex()).data(role); };
  const qint64 entry = first + 12, last = first + kMessages - 1;

  // The entry row is the first unread message, marked read once shown.
  ASSERT_TRUE(settle([&] { return pane->shownId() == entry && unread() == 1; }));
  EXPECT_TRUE(pane->keyedList());
  EXPECT_EQ(rows->rowCount(), kMessages);
  EXPECT_EQ(rows->idAt(rows->cursorIndex()), entry);
  EXPECT_LE(DriftMessageRepository::summariesRead() - before, kFewWindows);

  // A read mark, back and forth: the row and the counters follow, only its row is read again.
  before = DriftMessageRepository::summariesRead();
  controller.perform(ArticleAction::markUnread);
  ASSERT_TRUE(
      settle([&] { return cursorData(MessageRowsModel::kUnreadRole).toBool() && unread() == 2; }));
  controller.perform(ArticleAction::markRead);
  ASSERT_TRUE(
      settle([&] { return !cursorData(MessageRowsModel::kUnreadRole).toBool() && unread() == 1; }));
  EXPECT_LE(DriftMessageRepository::summariesRead() - before, kFewWindows);

  // Next unread: the last message, across the whole group.
  before = DriftMessageRepository::summariesRead();
  controller.navigate(VolumeNavAction::nextUnread);
  ASSERT_TRUE(settle([&] { return pane->shownId() == last && unread() == 0; }));
  EXPECT_EQ(rows->cursorIndex(), kMessages - 1);
  EXPECT_LE(DriftMessageRepository::summariesRead() - before, kFewWindows);

  // Folding: the first fold key selects the thread's root, the second folds its four replies.
  const qint64 root = last - 4;
  before = DriftMessageRepository::summariesRead();
  controller.fold(false);
  ASSERT_TRUE(settle([&] { return pane->shownId() == root; }));
  controller.fold(false);
  ASSERT_TRUE(settle([&] { return rows->rowCount() == kMessages - 4; }));
  EXPECT_EQ(cursorData(MessageRowsModel::kFoldRole).toInt(), 1);
  EXPECT_EQ(rows->idAt(rows->cursorIndex()), root);
  EXPECT_LE(DriftMessageRepository::summariesRead() - before, kFewWindows);

  // A reply folded away turns unread and read again: the folded row counts it, the counters
  // follow, and no more than the rows in view are read again.
  const auto hiddenUnread = [&] {
    const FoldInfo* fold = rows->foldAt(rows->cursorIndex());
    return fold ? fold->hiddenUnread : -1;
  };
  before = DriftMessageRepository::summariesRead();
  for (const bool read : {false, true}) {
    lw::testing::runTask(storage->messages->markRead({last - 1}, read));
    ASSERT_TRUE(settle([&] { return hiddenUnread() == (read ? 0 : 1) && unread() == !read; }));
    EXPECT_EQ(rows->rowCount(), kMessages - 4);
    EXPECT_EQ(rows->idAt(rows->cursorIndex()), root);
  }
  EXPECT_LE(DriftMessageRepository::summariesRead() - before, kFewWindows);

  // Newest first by date: a flat list, the selection kept and brought into view.
  before = DriftMessageRepository::summariesRead();
  scope
      ->notifier<SettableNotifier<std::optional<MessageSortChoice>>>(
          messageSortOverrideProvider(group))
      .set(MessageSortChoice{true, MessageSortMode::date});
  ASSERT_TRUE(settle([&] {
    return !controller.status().threaded && rows->rowCount() == kMessages &&
           rows->cursorIndex() == 4 && rows->idAt(0) == last;
  }));
  EXPECT_EQ(pane->shownId(), root);
  settle([&] { return false; }, 100);
  const auto [top, bottom] = pane->list()->visibleRows();
  EXPECT_LE(top, 4);
  EXPECT_GE(bottom, 4);
  EXPECT_LE(DriftMessageRepository::summariesRead() - before, kFewWindows);
}

}  // namespace reader_pane_large_group_test
