// The consumer chain: the order of its steps, what a failure of the tosser or of a later step
// skips and how it is named, the lease released after every SyncCompleted, and the whole chain
// under the engine with a real storage failure.
#include <QTemporaryDir>

#include "sync/consumer_chain.h"
#include "sync/maintenance_steps.h"
#include "sync/sync_status_db.h"
#include "sync/tests/sync_test_fixtures.h"
#include "sync/tests/tosser_fixture.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {

using lw::testing::runTask;

struct Recorded {
  QStringList ran;
  QList<qint64> released;
  std::optional<QString> failing;  // the step (or "tosser") that throws
};

SyncConsumer recordingChain(Recorded& r) {
  const auto step = [&r](QString name) -> SyncConsumerStep {
    return [&r, name](qint64, SyncEvent, SyncEmit) -> QCoro::Task<> {
      r.ran << name;
      if (r.failing == name) throw StateError(name + QStringLiteral(" broke"));
      co_return;
    };
  };
  ConsumerSteps steps;
  for (const char* name :
       {"collector", "attachments", "ping", "purger", "janitor", "attachment-janitor"})
    steps.append({QString::fromLatin1(name), step(QString::fromLatin1(name))});
  return consumerChainOf(step(QStringLiteral("tosser")), steps,
                         [&r](qint64 serverId) { r.released << serverId; });
}

TEST(ConsumerChainTest, AFailureSkipsTheStepsAfterItAndIsNamed) {
  const QStringList all{"tosser", "collector", "attachments",       "ping",
                        "purger", "janitor",   "attachment-janitor"};
  struct Case {
    std::optional<QString> failing;
    qsizetype ranSteps;
    const char* error;  // empty: none
    bool fatal;
  };
  const Case cases[] = {
      {std::nullopt, 7, "", false},
      {QStringLiteral("tosser"), 1, "tosser: tosser broke", true},
      {QStringLiteral("ping"), 4, "ping: ping broke", false},
      {QStringLiteral("attachment-janitor"), 7, "attachment-janitor: attachment-janitor broke",
       false},
  };
  for (const Case& c : cases) {
    for (const bool completed : {false, true}) {
      SCOPED_TRACE(c.failing.value_or(QStringLiteral("none")).toStdString() +
                   (completed ? " on SyncCompleted" : " on SyncLog"));
      Recorded r;
      r.failing = c.failing;
      const SyncConsumer chain = recordingChain(r);
      const SyncEvent event =
          completed ? SyncEvent(SyncCompleted{}) : SyncEvent(SyncLog{SyncLogLevel::info, "x"});
      QString error;
      bool fatal = false;
      try {
        runTask(chain(3, event, {}));
      } catch (const FatalConsumerFailure& e) {
        fatal = true;
        error = e.message();
        EXPECT_EQ(e.failure().step(), QStringLiteral("tosser"));
      } catch (const ConsumerStepFailure& e) {
        error = e.message();
        EXPECT_EQ(e.step(), *c.failing);
      }
      EXPECT_EQ(r.ran, all.first(c.ranSteps));
      EXPECT_EQ(error, QString::fromUtf8(c.error));
      EXPECT_EQ(fatal, c.fatal);
      EXPECT_EQ(r.released, completed ? QList<qint64>{3} : QList<qint64>{});
      // The next event runs every step again.
      r.failing.reset();
      r.ran.clear();
      runTask(chain(3, SyncProgress{}, {}));
      EXPECT_EQ(r.ran, all);
    }
  }
}

// The program's chain under the engine: a message whose insert fails aborts the session with
// the tosser's failure, and the lease the session held is released when its SyncCompleted has
// been through the chain.
class ChainUnderEngineTest : public tosser_test::TosserFixture {};

TEST_F(ChainUnderEngineTest, StorageFailureAbortsTheSessionAndTheLeaseIsReleased) {
  using namespace std::chrono_literals;
  sync_test::EngineRig rig;
  SyncStatusDb status(dir.filePath("sync_status.db"), rig.vt);
  const QString owner = QStringLiteral("app-1");
  ASSERT_TRUE(status.tryAcquireLease(QStringLiteral("server_1"), owner));
  ASSERT_EQ(serverId, 1);

  AddressBookCollector collector(store.addressBook());
  RetentionPurger purger(
      store.servers(), store.groups(), store.messages(), store.drafts(), store.dupeIndex(),
      [] { return 12; }, clock);
  SpoolJanitor janitor(store.spool(), dir.filePath("spool"), clock);
  AttachmentJanitor attachmentJanitor(store.attachments(), store.drafts(),
                                      dir.filePath("attachments"), clock);
  QStringList later;
  const auto noted = [&later](const char* name) -> SyncConsumerStep {
    return [&later, name](qint64, SyncEvent event, SyncEmit) -> QCoro::Task<> {
      later << QString::fromLatin1(name) + u':' + sync_test::eventName(event);
      co_return;
    };
  };
  const SyncConsumer chain =
      buildConsumerChain(ConsumerChainParts{t(), collector, noted("attachments"), noted("ping"),
                                            purger, janitor, attachmentJanitor, status, owner});
  SyncEmit emitEvent;
  rig.onEvent = [&emitEvent](const SyncEvent&, const SyncEmit& e) { emitEvent = e; };
  rig.behave = [&chain, &emitEvent](const SyncEvent& e) { return chain(1, e, emitEvent); };

  sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.subject = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  rig.enqueue(1);
  rig.turn();
  auto session = rig.transport->last();
  ASSERT_TRUE(session);
  session->add(SyncSessionEstablished{SessionSecurityInfo{AuthMechanism::cramMd5, false, true}});
  session->add(SyncMessageReceived{
      tosser_test::message(QStringLiteral("A"), QStringLiteral("fine"), tosser_test::msgid("1"))});
  session->add(SyncMessageReceived{
      tosser_test::message(QStringLiteral("A"), QStringLiteral("boom"), tosser_test::msgid("2"))});
  session->add(SyncMessageReceived{
      tosser_test::message(QStringLiteral("A"), QStringLiteral("never"), tosser_test::msgid("3"))});
  for (int i = 0; i < 50 && rig.consumedOf<SyncCompleted>().empty(); ++i) {
    rig.turn();
    lw::testing::settleEvents(10);
  }
  ASSERT_EQ(rig.consumedOf<SyncCompleted>().size(), 1u);
  // The screens hear of the session's end after the chain has handled it.
  for (int i = 0; i < 10 && rig.seenOf<SyncCompleted>().empty(); ++i) {
    rig.turn();
    lw::testing::settleEvents(10);
  }
  const QStringList errors = rig.seenErrors();
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(
      errors[0].startsWith(QStringLiteral("mail storage failed — aborting session: tosser: ")))
      << errors[0].toStdString();
  EXPECT_TRUE(errors[0].contains(QStringLiteral("disk full")));
  EXPECT_EQ(messagesIn(QStringLiteral("A")).size(), 1);
  // The collector and later steps never saw the failed event; they saw the end of the session.
  EXPECT_EQ(later.count(QStringLiteral("attachments:SyncMessageReceived")), 1);
  EXPECT_TRUE(later.contains(QStringLiteral("ping:SyncCompleted")));
  // Released: another owner can take it now.
  EXPECT_TRUE(status.tryAcquireLease(QStringLiteral("server_1"), QStringLiteral("bg-2")));
}

}  // namespace
}  // namespace lw
