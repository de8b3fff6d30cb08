// Storing several messages in one transaction: ids in order, the starting user state, the
// full-text rows, the caller's own rows in the same transaction, and all-or-nothing on failure.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db/larkwing_database.h"
#include "db/repositories/drift_message_repository.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"

namespace lw {
namespace {

using lw::testing::runTask;

IncomingMessage batchMessage(const QString& subject) {
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(QStringLiteral("Ann"));
  f.envelope.subject = subject;
  f.envelope.arrivedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
  f.envelope.msgId = FtnMsgId(QStringLiteral("2:5020/1"), subject);
  f.body = EncodedText(subject + QStringLiteral(" zebracorn"), subject.toUtf8(),
                       QStringLiteral("utf-8"));
  return IncomingMessage(f);
}

class MessageBatchInsertTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  LarkwingDatabase db{dir.filePath("larkwing.db")};
  DriftMessageRepository repo{db};
  void TearDown() override { runTask(db.worker().close()); }
  qint64 count(const QString& sql) {
    return runTask(db.worker().run([sql](SqlConnection& c) { return c.select(sql, {}); }))
        .at(0)
        .at(0)
        .toInteger();
  }
};

TEST_F(MessageBatchInsertTest, StoresAllInOrderWithTheirStateAndIndex) {
  const QList<qint64> ids = runTask(repo.insertBatch(
      {{1, batchMessage(QStringLiteral("first")), std::nullopt, 7, true},
       {2, batchMessage(QStringLiteral("second")), BadMailReason::unknownArea, 0, false}},
      [](SqlConnection& c) { c.execute(QStringLiteral("CREATE TABLE alongside (x)"), {}); }));
  ASSERT_EQ(ids.size(), 2);
  EXPECT_LT(ids[0], ids[1]);
  const MessageSummary first = *runTask(repo.getSummary(ids[0]));
  EXPECT_EQ(first.subject(), QStringLiteral("first"));
  EXPECT_EQ(first.groupId(), 1);
  EXPECT_EQ(first.state().score(), 7);
  EXPECT_TRUE(first.state().isRead());
  const MessageSummary second = *runTask(repo.getSummary(ids[1]));
  EXPECT_EQ(second.badMailReason(), BadMailReason::unknownArea);
  EXPECT_FALSE(second.state().isRead());
  EXPECT_EQ(runTask(repo.getBody(ids[1]))->body().text(), QStringLiteral("second zebracorn"));
  EXPECT_EQ(runTask(repo.searchText(QStringLiteral("zebracorn"), std::nullopt, std::nullopt,
                                    std::nullopt, 200))
                .size(),
            2);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM alongside")), 0);
}

TEST_F(MessageBatchInsertTest, AFailureAlongsideRollsEverythingBack) {
  runTask(repo.insert(1, batchMessage(QStringLiteral("kept"))));
  EXPECT_THROW(
      runTask(repo.insertBatch(
          {{1, batchMessage(QStringLiteral("a")), std::nullopt, 0, false},
           {1, batchMessage(QStringLiteral("b")), std::nullopt, 0, false}},
          [](SqlConnection& c) { c.execute(QStringLiteral("SELECT * FROM nowhere"), {}); })),
      std::exception);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages")), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM message_bodies")), 1);
  EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM messages_fts")), 1);
}

}  // namespace
}  // namespace lw
