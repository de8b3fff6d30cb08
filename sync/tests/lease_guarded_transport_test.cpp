// The lease around every exchange: refusal texts, who releases when, renewal during a long
// session, and the user operations under a lease.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "db/sql_connection.h"
#include "sync/lease_action.h"
#include "sync/lease_guarded_transport.h"
#include "sync/tests/sync_test_fixtures.h"
#include "testing/fake_transport.h"
#include "testing/qt_printers.h"

namespace lw::sync_test {
namespace {

// Checks a transport wrapper that takes a per-server lease in the status database before it passes
// a sync on to an inner transport, and the helper that runs a user's action under the same kind of
// lease. Streams are read through collect, which gathers events, errors and the end of the stream
// in one shared record, while LeaseRig supplies the database, virtual time and the inner
// transports. Several cases play a rival owner by writing to the database directly. A session that
// completes leaves its lease for the consumer to release; a stream that ends, fails or is
// cancelled without a completion frees it at once.
struct Collected {
  std::vector<SyncEvent> events;
  QStringList errors;
  bool done = false;
  Subscription<SyncEvent> sub;
};

// The callbacks share ownership of the record, so it stays valid for as long as they can be
// called. A stream may deliver everything inside listen: the held-lease test finds done set
// straight after this returns.
std::shared_ptr<Collected> collect(EventStream<SyncEvent> stream) {
  auto out = std::make_shared<Collected>();
  out->sub = stream.listen([out](const SyncEvent& e) { out->events.push_back(e); },
                           [out](std::exception_ptr e) { out->errors.append(exceptionText(e)); },
                           [out] { out->done = true; });
  return out;
}

// Local time, as in the texts under test, so the comparisons hold in whatever time zone the tests
// run.
QString clock(const QDateTime& at) {
  return at.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// Members are built in the order written and destroyed in reverse, so dir and vt must stay above
// db, which is opened inside the one and told the time by the other. Guards made here use db and
// vt too and must not outlive the rig.
struct LeaseRig {
  QTemporaryDir dir;
  testing::VirtualTime vt;
  SyncStatusDb db = SyncStatusDb::inDir(dir.path(), vt);
  std::shared_ptr<testing::ScriptedTransport> scripted =
      std::make_shared<testing::ScriptedTransport>();
  std::shared_ptr<testing::FakeTransport> fake = std::make_shared<testing::FakeTransport>();
  // A prefix, then a start time in microseconds; the owner descriptions tested below read the same
  // digits as 1767225600000 milliseconds.
  const QString owner = QStringLiteral("bg-1767225600000000");

  LeaseGuardedTransport guard(std::shared_ptr<MailTransport> inner) {
    return LeaseGuardedTransport(std::move(inner), db, owner, vt);
  }
  // Reads the row over a connection of its own, so tests see what is stored and not what
  // SyncStatusDb would report. The query ignores the expiry, so a lease that has run out but was
  // not deleted would still show.
  std::optional<QString> holder() {
    SqlConnection raw(db.path());
    const auto row =
        raw.selectOne(QStringLiteral("SELECT owner FROM lease WHERE key = 'server_1'"));
    if (!row) return std::nullopt;
    return row->at(0).toText();
  }
};

TEST(LeaseGuardedTransport, AHeldLeaseGivesTheWarningAndTheFailedCompletionWithoutTheInner) {
  LeaseRig rig;
  const QString other = QStringLiteral("app-1767225000123456");
  ASSERT_TRUE(rig.db.tryAcquireLease(QStringLiteral("server_1"), other));
  // Taken before the clock moves on: the lease was acquired at this moment and runs 900,000 ms,
  // fifteen minutes. The three minutes that pass below must not shift the expiry in the text.
  const QString until = clock(QDateTime::fromMSecsSinceEpoch(rig.vt.nowMillis() + 900'000));
  // The owner's 1767225000123456 microseconds, cut down to milliseconds.
  const QString started = clock(QDateTime::fromMSecsSinceEpoch(1767225000123LL));
  rig.vt.advance(std::chrono::minutes(3));

  auto guarded = rig.guard(rig.fake);
  auto got = collect(guarded.sync(server(1), {}, SyncState::neverSynced()));
  ASSERT_TRUE(got->done);
  ASSERT_EQ(got->events.size(), 2u);
  const auto& line = std::get<SyncLog>(got->events[0]);
  EXPECT_EQ(line.level, SyncLogLevel::warning);
  EXPECT_EQ(line.text, QStringLiteral("this server's sync lease is held by another Larkwing "
                                      "process started ") +
                           started + QStringLiteral(" (") + other + QStringLiteral("), expires ") +
                           until + QStringLiteral("; skipping"));
  const auto& completed = std::get<SyncCompleted>(got->events[1]);
  EXPECT_FALSE(completed.result.ok);
  // A held lease gives an error text but no classified failure; the test under the engine below
  // shows what gets saved in that case.
  EXPECT_FALSE(completed.result.failure);
  EXPECT_EQ(completed.result.errors,
            QStringList{QStringLiteral("sync lease held by another Larkwing process started ") +
                        started + QStringLiteral(" until ") + until});
  EXPECT_EQ(completed.result.transportData, Json::object());
  EXPECT_EQ(completed.warningCount, 0);
  EXPECT_TRUE(rig.fake->calls().isEmpty());

  // The consumer chain's release afterwards deletes nothing.
  rig.db.releaseLease(QStringLiteral("server_1"), rig.owner);
  EXPECT_EQ(rig.holder(), other);
}

TEST(LeaseGuardedTransport, DescribesEveryKindOfOwner) {
  const QString at = clock(QDateTime::fromMSecsSinceEpoch(1767225600000LL));
  // The start time appears only where the digits after the prefix can be read as one: app-soon
  // falls back to the bare phrase. The numbers after uuepost, purge-now and the ui prefixes are
  // left out of the text, and an owner with an unknown prefix is quoted whole.
  const std::pair<const char*, QString> cases[] = {
      {"app-1767225600000000", QStringLiteral("another Larkwing process started ") + at},
      {"app-soon", QStringLiteral("another Larkwing process")},
      {"bg-1767225600000000", QStringLiteral("the background sync worker started ") + at},
      {"uuepost-3", QStringLiteral("a multi-part post in progress")},
      {"purge-now-4", QStringLiteral("a purge in progress")},
      {"ui-empty-special-5", QStringLiteral("a group delete in progress")},
      {"ui-group-delete-6", QStringLiteral("a group delete in progress")},
      {"backup-7", QStringLiteral("another operation (backup-7)")},
  };
  for (const auto& [owner, words] : cases)
    EXPECT_EQ(LeaseGuardedTransport::describeOwner(QString::fromUtf8(owner)), words) << owner;
  EXPECT_EQ(LeaseGuardedTransport::leaseKey(42), QStringLiteral("server_42"));
}

TEST(LeaseGuardedTransport, TheLeaseStaysAfterACompletionAndGoesWhenTheStreamEndsWithoutOne) {
  LeaseRig rig;
  {
    auto guarded = rig.guard(rig.scripted);
    auto got = collect(guarded.sync(server(1), {}, SyncState::neverSynced()));
    EXPECT_EQ(rig.holder(), rig.owner);
    rig.scripted->last()->add(SyncProgress{SyncPhase::receiving});
    rig.scripted->last()->complete();
    rig.scripted->last()->close();
    EXPECT_TRUE(got->done);
    // The progress and the completion, passed on from the inner transport; the guard adds no event
    // of its own once it has the lease.
    EXPECT_EQ(got->events.size(), 2u);
    EXPECT_EQ(rig.holder(), rig.owner);  // the consumer chain releases it
    // Done here in the consumer chain's place, so that the cases below start with no lease.
    rig.db.releaseLease(QStringLiteral("server_1"), rig.owner);
  }
  // Ways for a stream to stop without a completion, each with the errors its listener must
  // receive.
  struct Ending {
    const char* name;
    std::function<void(LeaseRig&, Collected&)> end;
    QStringList errors;
  } endings[] = {
      {"ends", [](LeaseRig& r, Collected&) { r.scripted->last()->close(); }, {}},
      {"fails",
       [](LeaseRig& r, Collected&) {
         r.scripted->last()->sink.addError(
             std::make_exception_ptr(StateError(QStringLiteral("socket reset"))));
       },
       {"socket reset"}},
      {"is cancelled", [](LeaseRig&, Collected& c) { c.sub.cancel(); }, {}},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    auto guarded = rig.guard(rig.scripted);
    auto got = collect(guarded.sync(server(1), {}, SyncState::neverSynced()));
    // Shows that the lease was really taken, since otherwise the check after the ending would pass
    // for the wrong reason.
    EXPECT_EQ(rig.holder(), rig.owner);
    ending.end(rig, *got);
    EXPECT_FALSE(rig.holder());
    EXPECT_EQ(got->errors, ending.errors);
    got->sub.cancel();  // a failed stream stays open until its listener lets go
  }
  // The cancelled case ran last, so last() is its inner stream: cancelling the outer subscription
  // has to reach the inner one.
  EXPECT_TRUE(rig.scripted->last()->cancelled);
}

TEST(LeaseGuardedTransport, ALongSessionRenewsItsLeaseUntilTheChainReleasesIt) {
  LeaseRig rig;
  auto guarded = rig.guard(rig.scripted);
  auto got = collect(guarded.sync(server(1), {}, SyncState::neverSynced()));
  const QString key = QStringLiteral("server_1");
  // Twenty minutes of tossing: without renewal the lease would run out after fifteen.
  for (int minute = 1; minute <= 20; ++minute) {
    rig.vt.advance(std::chrono::minutes(1));
    // The rival's attempt is the probe. It would succeed as soon as the lease lapsed, so a refusal
    // at every minute past the fifteenth shows that the lease was renewed.
    ASSERT_FALSE(rig.db.tryAcquireLease(key, QStringLiteral("app-99"))) << minute;
  }
  rig.scripted->last()->complete();
  rig.vt.advance(std::chrono::minutes(5));
  ASSERT_FALSE(rig.db.tryAcquireLease(key, QStringLiteral("app-99")));  // still tossing
  rig.db.releaseLease(key, rig.owner);
  // Counted after the release, so that the drop by one below is the renewal timer, which stops
  // once it finds its lease gone.
  const int timers = rig.vt.pendingTimers();
  rig.vt.advance(std::chrono::minutes(5));
  EXPECT_FALSE(rig.holder());  // the renewal does not bring a released lease back
  EXPECT_EQ(rig.vt.pendingTimers(), timers - 1);
  EXPECT_TRUE(rig.db.tryAcquireLease(key, QStringLiteral("app-99")));
  got->sub.cancel();
}

TEST(LeaseGuardedTransport, UnderTheEngineAHeldLeaseEndsTheSessionWithItsWarningAndSavesIt) {
  QTemporaryDir dir;
  EngineRig rig;
  SyncStatusDb db = SyncStatusDb::inDir(dir.path(), rig.vt);
  // Takes the key of server 1 alone; server 2 stays free and serves as the counterpart.
  ASSERT_TRUE(db.tryAcquireLease(QStringLiteral("server_1"), QStringLiteral("uuepost-3")));
  auto fake = std::make_shared<testing::FakeTransport>();
  rig.factory = [&](const ServerConfig&) -> std::shared_ptr<MailTransport> {
    // Both servers get their own guard around the same inner fake, so its one call list shows
    // whose session came through.
    return std::make_shared<LeaseGuardedTransport>(fake, db, QStringLiteral("app-1"), rig.vt);
  };
  rig.enqueue(1);
  rig.enqueue(2);
  rig.turn();
  // Server 1's two events come from the guard, the single completion of server 2 from the fake.
  EXPECT_EQ(rig.consumed, (QStringList{"1:SyncLog", "1:SyncCompleted", "2:SyncCompleted"}));
  ASSERT_EQ(fake->calls().size(), 1);  // only server 2 got through
  EXPECT_EQ(fake->calls()[0].config.id(), 2);
  const SyncState& s = rig.states.stored.value(1, SyncState::neverSynced());
  ASSERT_TRUE(s.lastFailure());
  // With no failure in the completion, the state is saved as kind other, with the error text as
  // its detail.
  EXPECT_EQ(s.lastFailure()->kind(), SyncFailureKind::other);
  EXPECT_TRUE(s.lastFailure()->detail().startsWith(
      QStringLiteral("sync lease held by a multi-part post in progress until ")));
  EXPECT_EQ(rig.states.stored.value(2, SyncState::neverSynced()).lastSyncOk(), true);
}

TEST(LeaseGuardedTransport, AStatusDatabaseFailureFailsTheStream) {
  testing::VirtualTime vt;
  // The directory does not exist, so the database cannot be opened. That must arrive as an error
  // on the stream, not as an exception out of sync, and the stream then closes, unlike one whose
  // inner transport failed.
  LeaseGuardedTransport guarded(std::make_shared<testing::FakeTransport>(),
                                SyncStatusDb(QStringLiteral("/nonexistent/dir/sync_status.db"), vt),
                                QStringLiteral("app-1"), vt);
  auto got = collect(guarded.sync(server(1), {}, SyncState::neverSynced()));
  EXPECT_EQ(got->errors.size(), 1);
  EXPECT_TRUE(got->done);
  EXPECT_TRUE(got->events.empty());
}

// Logs that the action ran and, given a database, who held the lease meanwhile. The section call
// drops the part after the last dash, so an owner like purge-now-4 is logged as purge-now, without
// its changing number. The throw comes last, so a failing run leaves the same entries as a good
// one.
QCoro::Task<> recordRun(std::shared_ptr<QStringList> log, std::optional<SyncStatusDb> db,
                        bool fail) {
  log->append(QStringLiteral("action"));
  if (db) {
    SqlConnection raw(db->path());
    const auto row = raw.selectOne(QStringLiteral("SELECT owner FROM lease"));
    log->append(row ? row->at(0).toText().section(u'-', 0, -2) : QStringLiteral("no lease"));
  }
  if (fail) throw StateError(QStringLiteral("purge failed"));
  co_return;
}

TEST(LeaseGuardedAction, RunsUnderItsOwnLeaseReleasesOnErrorAndSkipsWhenBusy) {
  LeaseRig rig;
  auto log = std::make_shared<QStringList>();
  const std::optional<SyncStatusDb> db = rig.db;
  auto busy = [log] { log->append(QStringLiteral("busy")); };
  auto after = [log] { log->append(QStringLiteral("after")); };

  EXPECT_TRUE(EngineRig::settles(leaseGuardedActionWith(
      db, [=] { return recordRun(log, db, false); }, busy, QStringLiteral("purge-now"), 1, after)));
  // The action's own exception must come through to the caller, and both the release and the after
  // callback must still happen.
  const auto failed = EngineRig::start(leaseGuardedActionWith(
      db, [=] { return recordRun(log, db, true); }, busy, QStringLiteral("purge-now"), 1, after));
  EXPECT_EQ(failed.error(), QStringLiteral("purge failed"));
  EXPECT_FALSE(rig.holder());

  // The key now belongs to another owner, so the next call runs busy alone: neither the action nor
  // after.
  ASSERT_TRUE(rig.db.tryAcquireLease(QStringLiteral("server_1"), rig.owner));
  EXPECT_TRUE(EngineRig::settles(leaseGuardedActionWith(
      db, [=] { return recordRun(log, db, false); }, busy, QStringLiteral("uuepost"), 1, after)));
  // Without a status database there is nothing to lease, and the action runs unguarded, still
  // followed by after.
  EXPECT_TRUE(EngineRig::settles(leaseGuardedActionWith(
      std::nullopt, [=] { return recordRun(log, std::nullopt, false); }, busy,
      QStringLiteral("uuepost"), 1, after)));
  // Three entries each for the good and the failing run, one for the busy call, two for the run
  // without a database.
  EXPECT_EQ(*log, (QStringList{"action", "purge-now", "after", "action", "purge-now", "after",
                               "busy", "action", "after"}));
  // The same prefix gives a new owner on each of these calls, so two operations of one kind are
  // not taken for the same holder.
  EXPECT_NE(leaseOwnerFor(QStringLiteral("x")), leaseOwnerFor(QStringLiteral("x")));
}

}  // namespace
}  // namespace lw::sync_test
