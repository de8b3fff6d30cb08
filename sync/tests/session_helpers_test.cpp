// The session tally, the outbound send loop, spooling with extras and the spool path checks.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/ports/sync_session.h"
#include "sync/outbound_enqueue.h"
#include "sync/tests/sync_test_fixtures.h"
#include "testing/fake_outbound_stores.h"
#include "testing/qt_printers.h"

namespace lw::sync_test {
namespace {

// The stream's events as one line each, then "error: ..." and "done".
struct Lines {
  QStringList lines;
  Subscription<SyncEvent> sub;
};

// Gives an event as one comparable line, such as "log warning: slow server". Kinds without a
// branch of their own fall back to their event name, so an unexpected event still shows up in a
// comparison.
QString describe(const SyncEvent& e) {
  if (const auto* log = std::get_if<SyncLog>(&e))
    return QStringLiteral("log ") + enumName(log->level) + QStringLiteral(": ") + log->text;
  if (const auto* err = std::get_if<SyncError>(&e)) return QStringLiteral("error ") + err->message;
  if (const auto* p = std::get_if<SyncProgress>(&e))
    return QStringLiteral("progress ") + enumName(p->phase);
  // The three values go into one arg call, which replaces all places in a single pass; a "%1"
  // inside an error text would therefore stay as it is.
  if (const auto* c = std::get_if<SyncCompleted>(&e))
    return QStringLiteral("completed ok=%1 received=%2 errors=%3")
        .arg(c->result.ok ? QStringLiteral("yes") : QStringLiteral("no"),
             QString::number(c->result.received), c->result.errors.join(u'|'));
  return QString::fromLatin1(eventName(e));
}

// Records a whole stream. "error ..." is a SyncError event within the stream, while "stream error:
// ..." is an exception that ended it. Tests read the result right after this returns, so the
// streams they pass must have run to their end by then. The callbacks share ownership of the
// result, so they always have a list to write to.
std::shared_ptr<Lines> lines(EventStream<SyncEvent> stream) {
  auto out = std::make_shared<Lines>();
  out->sub = stream.listen([out](const SyncEvent& e) { out->lines.append(describe(e)); },
                           [out](std::exception_ptr e) {
                             out->lines.append(QStringLiteral("stream error: ") + exceptionText(e));
                           },
                           [out] { out->lines.append(QStringLiteral("done")); });
  return out;
}

TEST(SyncSessionTally, FinishYieldsTheQueuedLinesThenOneCompletionAndRefusesASecondCall) {
  SyncSessionTally tally;
  tally.queueLog(SyncLogLevel::warning, QStringLiteral("slow server"));
  tally.received = 4;
  tally.sent = 2;
  tally.outcomeUnknown = 1;
  tally.errors.append(QStringLiteral("one folder failed"));
  // Two failures are recorded and the first one wins: the result below carries "first", not
  // "second".
  tally.recordFailure(
      SyncFailure(SyncFailureKind::remoteError, SyncPhase::receiving, QStringLiteral("first")));
  tally.recordFailure(
      SyncFailure(SyncFailureKind::other, SyncPhase::sending, QStringLiteral("second")));
  // Draining hands out the queued lines and empties the queue, so "slow server" does not come
  // again from finish. Counters, errors and the failure stay in the tally for the completion.
  EXPECT_EQ(lines(tally.drain())->lines, (QStringList{"log warning: slow server", "done"}));
  tally.queueLog(SyncLogLevel::info, QStringLiteral("bye"));

  // Kept unread until after the second call, which shows that the refused call does not disturb
  // the stream already handed out.
  EventStream<SyncEvent> finished = tally.finish(Json{{"k", 1}});
  try {
    tally.finish(Json::object());
    // Reached only if the call above did not throw; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE() << "a second finish must throw";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("SyncSessionTally.finish called twice — a session "
                                          "must yield exactly one SyncCompleted"));
  }
  std::vector<SyncEvent> events;
  finished.listen([&](const SyncEvent& e) { events.push_back(e); });
  // An ASSERT, because the checks below index both events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(describe(events[0]), QStringLiteral("log info: bye"));
  const auto& done = std::get<SyncCompleted>(events[1]);
  EXPECT_FALSE(done.result.ok);
  EXPECT_EQ(done.result.received, 4);
  EXPECT_EQ(done.result.sent, 2);
  EXPECT_EQ(done.result.outcomeUnknown, 1);
  EXPECT_EQ(done.result.errors, QStringList{"one folder failed"});
  EXPECT_EQ(done.result.failure->detail(), QStringLiteral("first"));
  EXPECT_EQ(done.result.transportData, (Json{{"k", 1}}));
  // The warning queued at the start is not reflected here: the expected count is 0 although a
  // warning line went out through drain.
  EXPECT_EQ(done.warningCount, 0);
}

// Everything a drain needs for server 7: real files in a temporary directory, a fake repository,
// virtual time and a tally. The calls list records what the hooks were asked to do, in order, and
// verdict decides the outcome of each delivery.
struct SpoolRig {
  QTemporaryDir dir;
  testing::VirtualTime vt;
  testing::FakeSpoolRepository spool;
  // Built from dir.path(), so dir has to be declared before it; members are initialised in
  // declaration order.
  IoSpoolFiles files{dir.path()};
  SyncSessionTally tally;
  QStringList calls;
  std::function<SpoolDelivery(const SpoolEntry&)> verdict;

  // Queues an outbound entry and returns its id, or 0 if the upsert did not settle. With onDisk
  // false the row is stored without a file, which is the state a drain meets when a spooled file
  // has disappeared.
  qint64 queue(const QString& name, const QByteArray& bytes = "payload", bool onDisk = true) {
    if (onDisk) files.writeBytes(7, name, bytes);
    SpoolEntry entry(SpoolEntry::Fields{.serverId = 7,
                                        .direction = SpoolDirection::outbound,
                                        .filename = name,
                                        .sizeBytes = bytes.size(),
                                        .receivedAt = vt.now()});
    return EngineRig::settles(spool.upsert(entry)) ? spool.rows().last().id() : 0;
  }
  // Wraps a finished verdict in a task, as the deliver hook must return one. The parameter is
  // taken by value so that the coroutine holds its own copy.
  static QCoro::Task<SpoolDelivery> ready(SpoolDelivery d) { co_return d; }

  // The lambdas capture this, so the rig must outlive any stream that uses these hooks.
  OutboundDrainHooks hooks() {
    OutboundDrainHooks h;
    h.exists = [this](const SpoolEntry& e) { return files.exists(7, e.filename()); };
    h.read = [this](const SpoolEntry& e) {
      // The file is on disk and passes the exists check, so this reaches the unreadable path and
      // not the missing one, whatever the real file permissions are.
      if (e.filename().endsWith(u".locked")) throw StateError(QStringLiteral("permission denied"));
      QFile f(files.pathOf(7, e.filename()));
      f.open(QIODevice::ReadOnly);
      return QString::fromUtf8(f.readAll());
    };
    // Notes name, payload and the number still queued, for example "a.pkt payload 3". A test whose
    // drain gets this far must set verdict first, since calling an empty std::function throws.
    h.deliver = [this](SpoolEntry e, QString payload, int stillQueued) {
      calls.append(e.filename() + u' ' + payload + u' ' + QString::number(stillQueued));
      return ready(verdict(e));
    };
    h.afterDelivered = [this](const SpoolEntry& e) {
      calls.append(QStringLiteral("sent ") + e.filename());
    };
    return h;
  }
  // One line per row in stored order, with the diagnostics in brackets if there are any. An
  // outbound entry still waiting to be sent reads "received", a sent one "tossed".
  QStringList statuses() const {
    QStringList out;
    for (const auto& e : spool.rows())
      out.append(e.filename() + u' ' + enumName(e.status()) +
                 (e.diagnostics() ? QStringLiteral(" (") + *e.diagnostics() + u')' : QString()));
    return out;
  }
};

// Not even "progress sending" appears: the phase is announced only when there is something to
// send.
TEST(DrainOutboundSpool, AnEmptyQueueYieldsNothingAtAll) {
  SpoolRig rig;
  auto got = lines(drainOutboundSpool(rig.hooks(), 7, rig.spool, rig.tally, rig.vt));
  EXPECT_EQ(got->lines, QStringList{"done"});
}

TEST(DrainOutboundSpool, ADeferredEntryStaysCountedAndAStopLeavesTheRestQueued) {
  SpoolRig rig;
  rig.queue("a.pkt");
  rig.queue("b.pkt");
  rig.queue("c.pkt");
  rig.verdict = [](const SpoolEntry& e) {
    if (e.filename() == u"a.pkt") return SpoolDelivery::deferred();
    return SpoolDelivery::stopPhase(SyncError{QStringLiteral("posting not allowed"), nullptr});
  };
  auto got = lines(drainOutboundSpool(rig.hooks(), 7, rig.spool, rig.tally, rig.vt));
  EXPECT_EQ(got->lines, (QStringList{"progress sending", "error posting not allowed", "done"}));
  // Three entries wait when a.pkt is offered. Deferring it does not lower the number, so b.pkt
  // also sees 3. The stop at b.pkt means c.pkt is never offered.
  EXPECT_EQ(rig.calls, (QStringList{"a.pkt payload 3", "b.pkt payload 3"}));
  EXPECT_EQ(rig.statuses(), (QStringList{"a.pkt received", "b.pkt received", "c.pkt received"}));
}

QCoro::Task<> noteAfter(QStringList* calls) {
  calls->append(QStringLiteral("after"));
  co_return;
}

// Four entries take four ways through the loop: no file, a failing read, a delivery and a refusal.
// None of them ends the loop, so each later entry still gets its turn.
TEST(DrainOutboundSpool, MarksEachEntryAndQuarantinesMissingAndUnreadableFiles) {
  SpoolRig rig;
  rig.queue("gone.pkt", "x", false);
  rig.queue("held.locked");
  rig.queue("good.pkt");
  rig.queue("refused.pkt");
  rig.verdict = [&](const SpoolEntry& e) {
    if (e.filename() == u"good.pkt")
      return SpoolDelivery::delivered([&] { return noteAfter(&rig.calls); });
    // The first text is stored as the row's diagnostics, the second goes into the stream as an
    // error event.
    return SpoolDelivery::quarantined(QStringLiteral("550 no such group"),
                                      SyncError{QStringLiteral("refused.pkt refused"), nullptr});
  };
  // Of the four entries, two are quarantined before any delivery, so good.pkt is offered with 2
  // still queued, itself included, and refused.pkt with 1. After a delivery the afterDelivered
  // hook runs before the verdict's own follow-up, hence "sent good.pkt" and then "after".
  auto got = lines(drainOutboundSpool(rig.hooks(), 7, rig.spool, rig.tally, rig.vt));
  EXPECT_EQ(got->lines, (QStringList{"progress sending", "error refused.pkt refused", "done"}));
  // The missing file is never offered and never counted as sent.
  EXPECT_EQ(rig.calls,
            (QStringList{"good.pkt payload 2", "sent good.pkt", "after", "refused.pkt payload 1"}));
  EXPECT_EQ(rig.statuses(),
            (QStringList{
                "gone.pkt quarantined (missing on disk)",
                "held.locked quarantined (unreadable held.locked: permission denied)",
                "good.pkt tossed",
                "refused.pkt quarantined (550 no such group)",
            }));
  // Row 2 is good.pkt, the third one queued. The virtual clock is not advanced in this test, so
  // the times can be compared exactly.
  EXPECT_EQ(rig.spool.rows()[2].tossedAt(), rig.vt.now());
  EXPECT_EQ(rig.tally.sent, 1);
  // The warnings reach the stream when the transport next drains its tally.
  EXPECT_EQ(lines(rig.tally.drain())->lines,
            (QStringList{"log warning: outbound gone.pkt missing on disk — quarantined",
                         "log warning: outbound held.locked unreadable — quarantined (permission "
                         "denied)",
                         "done"}));
}

// The co_return after the throw is never reached, but it makes this a coroutine. The exception is
// therefore stored in the task and comes out where the task is awaited, not at the call.
QCoro::Task<SpoolDelivery> brokenDelivery() {
  throw StateError(QStringLiteral("connection lost"));
  co_return SpoolDelivery::deferred();
}

// Fails the very first query of a drain, before any entry is known. The co_return has the same
// role as in brokenDelivery.
class UnavailableSpool : public testing::FakeSpoolRepository {
 public:
  QCoro::Task<QList<SpoolEntry>> pendingSend(qint64) override {
    throw StateError(QStringLiteral("database is locked"));
    co_return QList<SpoolEntry>{};
  }
};

// An exception from a delivery ends the stream as a stream error, but the warning about the
// missing file, still in the tally at that point, is sent out first. The entry being delivered
// keeps its status and so stays in the queue.
TEST(DrainOutboundSpool, AFailingDeliveryEndsTheStreamAfterTheQueuedLines) {
  SpoolRig rig;
  rig.queue("gone.pkt", "x", false);
  rig.queue("a.pkt");
  auto hooks = rig.hooks();
  hooks.deliver = [](SpoolEntry, QString, int) { return brokenDelivery(); };
  auto got = lines(drainOutboundSpool(hooks, 7, rig.spool, rig.tally, rig.vt));
  EXPECT_EQ(got->lines, (QStringList{"progress sending",
                                     "log warning: outbound gone.pkt missing on disk — quarantined",
                                     "stream error: connection lost", "done"}));
  EXPECT_EQ(rig.statuses(),
            (QStringList{"gone.pkt quarantined (missing on disk)", "a.pkt received"}));

  UnavailableSpool unavailable;
  // An unreadable queue is reported as an ordinary error event and the stream then ends normally.
  // The earlier warning does not appear again, although the tally is the same one, because the
  // first drain took it out.
  auto none = lines(drainOutboundSpool(rig.hooks(), 7, unavailable, rig.tally, rig.vt));
  EXPECT_EQ(none->lines,
            (QStringList{"error outbound queue unavailable: database is locked", "done"}));
}

// The lines an attempt queued (a connection's dial plan) come before the stop it ended in.
TEST(DrainOutboundSpool, AStopYieldsTheLinesItsAttemptQueuedFirst) {
  SpoolRig rig;
  rig.queue("a.pkt");
  // The line is queued during the delivery itself, after the loop has already announced its phase,
  // and must still come before the error that the same attempt returns.
  rig.verdict = [&](const SpoolEntry&) {
    rig.tally.queueLog(SyncLogLevel::info, QStringLiteral("resolved 127.0.0.1"));
    return SpoolDelivery::stopPhase(SyncError{QStringLiteral("connect failed"), nullptr});
  };
  auto got = lines(drainOutboundSpool(rig.hooks(), 7, rig.spool, rig.tally, rig.vt));
  EXPECT_EQ(got->lines, (QStringList{"progress sending", "log info: resolved 127.0.0.1",
                                     "error connect failed", "done"}));
  // The line was moved to the stream, not copied; a later drain of the tally would otherwise
  // repeat it.
  EXPECT_TRUE(rig.tally.queued.isEmpty());
}

// Only the sent mark fails; reading the queue and the other operations work as in the plain fake.
class FullAtTheSentMark : public testing::FakeSpoolRepository {
 public:
  QCoro::Task<> markTossed(qint64, QDateTime) override {
    throw StateError(QStringLiteral("database or disk is full"));
    co_return;
  }
};

// The server took the entry and its sent mark cannot be written: not counted as sent, its file
// kept, nothing run after it, and the stream ends with the failure after saying so.
TEST(DrainOutboundSpool, ADeliveredEntryWhoseSentMarkFailsIsNeitherSentNorDone) {
  SpoolRig rig;
  FullAtTheSentMark full;
  rig.queue("good.pkt");
  rig.queue("next.pkt");
  // The rig queues into its own repository, so the rows are copied over to the failing one. The
  // files stay where they are, as the hooks look them up by server and name.
  full.restore(rig.spool.rows());
  rig.verdict = [&](const SpoolEntry&) {
    return SpoolDelivery::delivered([&] { return noteAfter(&rig.calls); });
  };
  auto got = lines(drainOutboundSpool(rig.hooks(), 7, full, rig.tally, rig.vt));
  EXPECT_EQ(got->lines,
            (QStringList{"progress sending",
                         "log error: post good.pkt was accepted by the server but could not be "
                         "marked as sent (database or disk is full) — it is checked at the next "
                         "start, not sent again blindly",
                         "stream error: database or disk is full", "done"}));
  // The delivery is the only call: neither "sent good.pkt" nor "after" follows, and next.pkt is
  // not offered. Both follow-ups thus depend on the sent mark having been written.
  EXPECT_EQ(rig.calls, QStringList{"good.pkt payload 2"});
  EXPECT_EQ(rig.tally.sent, 0);
  ASSERT_EQ(full.rows().size(), 2);
  EXPECT_EQ(full.rows().at(0).status(), SpoolStatus::received);
  EXPECT_EQ(full.rows().at(1).status(), SpoolStatus::received);
  EXPECT_TRUE(rig.files.exists(7, QStringLiteral("good.pkt")));
}

// Covers an empty request, a file copied from elsewhere and a name already in use. The name on
// disk and the name on the wire are separate: 0001.req is sent as NODE.REQ, att-1.bin as
// photo.jpg.
TEST(OutboundSpooling, BytesAndFilesBecomeEntriesAndATakenNameIsRefused) {
  SpoolRig rig;
  const qint64 empty = [&] {
    qint64 id = 0;
    // Empty content is valid and still gives an entry, with a size of 0.
    auto t = spoolOutboundBytes(
        QByteArray(), QStringLiteral("0001.req"), rig.files, rig.vt.now(), 7, rig.spool,
        OutboundSpoolExtras{std::nullopt, SpoolFileKind::req, QStringLiteral("NODE.REQ")});
    EXPECT_TRUE(EngineRig::settles(std::move(t)));
    id = rig.spool.rows().last().id();
    return id;
  }();
  const SpoolEntry& req = rig.spool.rows().last();
  EXPECT_EQ(req.id(), empty);
  EXPECT_EQ(req.sizeBytes(), 0);
  EXPECT_EQ(req.kind(), SpoolFileKind::req);
  EXPECT_EQ(req.wireName(), QStringLiteral("NODE.REQ"));
  EXPECT_EQ(req.direction(), SpoolDirection::outbound);
  EXPECT_EQ(req.status(), SpoolStatus::received);
  EXPECT_EQ(QFileInfo(rig.files.pathOf(7, "0001.req")).size(), 0);

  const QString source = rig.dir.filePath(QStringLiteral("photo.jpg"));
  {
    // The inner scope closes the file, which flushes the 70000 bytes before they are spooled.
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(70000, 'j'));
  }
  EXPECT_TRUE(EngineRig::settles(spoolOutboundFile(QStringLiteral("att-1.bin"), rig.files,
                                                   QStringLiteral("msg-9"), rig.vt.now(), 7, source,
                                                   rig.spool, QStringLiteral("photo.jpg"))));
  const SpoolEntry& file = rig.spool.rows().last();
  EXPECT_EQ(file.sizeBytes(), 70000);
  EXPECT_EQ(file.kind(), SpoolFileKind::file);
  EXPECT_EQ(file.groupId(), QStringLiteral("msg-9"));
  EXPECT_EQ(file.wireName(), QStringLiteral("photo.jpg"));
  const auto perms = QFile::permissions(rig.files.pathOf(7, "att-1.bin"));
  EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  // Qt's permission flags keep each class in its own hex digit: 0x0070 covers read, write and
  // execute for the group, 0x0007 the same for others.
  EXPECT_EQ(int(perms & 0x0077), 0);  // nothing for group or others

  // Started without expecting success, so that the error text can be read. The refusal must leave
  // the earlier entry alone: the file keeps its 70000 bytes and is not replaced by the three of
  // "new", and no third row is added.
  const auto taken = EngineRig::start(spoolOutboundBytes(
      QByteArray("new"), QStringLiteral("att-1.bin"), rig.files, rig.vt.now(), 7, rig.spool, {}));
  EXPECT_EQ(taken.error(), QStringLiteral("outbound spool collision: att-1.bin already queued"));
  EXPECT_EQ(QFileInfo(rig.files.pathOf(7, "att-1.bin")).size(), 70000);
  EXPECT_EQ(rig.spool.rows().size(), 2);
}

// Refused are empty names, names starting with a dot, names with a slash or backslash, and names
// with a line break. Two dots alone are no reason to refuse: "a..b" passes, as it neither starts
// with a dot nor contains a separator.
TEST(SpoolPaths, OnlyPlainVisibleNamesResolve) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {".nd-status.json", false},
      {".partial", false},
      {"..", false},
      {"a/b.pkt", false},
      {"..\\x.pkt", false},
      {"/etc/passwd", false},
      {"x\n.pkt", false},
      {"0000ABCD.PKT", true},
      {"file with spaces.txt", true},
      {"a..b", true},
  };
  for (const auto& [name, safe] : cases)
    EXPECT_EQ(isSafeSpoolFilename(QString::fromUtf8(name)), safe) << name;
  // The path is the spool root, then "server_" with the server id, then the name; id 3 gives
  // server_3.
  EXPECT_EQ(spoolEntryFile(QStringLiteral("/data/spool"), 3, QStringLiteral("a.pkt")),
            QStringLiteral("/data/spool/server_3/a.pkt"));
  // A refused name gives no path at all, so a caller has to handle the empty optional before
  // opening anything.
  EXPECT_EQ(spoolEntryFile(QStringLiteral("/data/spool"), 3, QStringLiteral("../a.pkt")),
            std::nullopt);
}

}  // namespace
}  // namespace lw::sync_test
