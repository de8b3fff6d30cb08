/*
 * Checks how sync events turn into log lines and how those lines reach the stored log. The first
 * tests cover the text, level and row form of a line, the next one the sink that gathers rows into
 * timed batches. The rest drive a log model with events from a fake engine: lines show in memory
 * at once, while the database gets them after a second or when an exchange completes. Time is
 * virtual and moves when a test advances it, so a check made before that sees rows still waiting.
 */
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "sync/sync_log.h"
#include "sync/tests/fake_sync_engine.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using sync_test::completedFailed;
using sync_test::completedOk;
using sync_test::FakeSyncEngine;

// The level is compared when a line is expected, so the default has no effect on cases without
// text.
struct FormatCase {
  const char* name;
  SyncEvent event;
  std::optional<QString> text;  // none: not logged
  SyncLogLevel level = SyncLogLevel::info;
};

SyncEvent session(AuthMechanism mechanism, bool plainSent, bool trusted) {
  return SyncSessionEstablished{SessionSecurityInfo{mechanism, plainSent, trusted}};
}

TEST(SyncLogFormat, EveryLoggedEventGetsItsTextAndLevelAndTheRestNone) {
  // The received count is printed even at 0, while refreshed and warning counts appear from 1 up:
  // (5, 2, 1) gives all three parts, (12, 0, 0) just "12 received". One warning is enough to raise
  // the level of a successful exchange. Failure texts are joined with "; ", and an empty list
  // leaves the bare prefix with its trailing space.
  const QList<FormatCase> cases = {
      {"clean exchange", completedOk(), QStringLiteral("sync complete — 0 received")},
      {"received, refreshed and a warning", completedOk(5, 2, 1),
       QStringLiteral("sync complete — 5 received, 2 refreshed, 1 warning(s)"),
       SyncLogLevel::warning},
      {"refreshed 0 and warnings 0 stay out", completedOk(12, 0, 0),
       QStringLiteral("sync complete — 12 received")},
      {"failure without error texts", completedFailed({}), QStringLiteral("sync failed: "),
       SyncLogLevel::error},
      {"failure with two texts", completedFailed({"refused", "no route"}),
       QStringLiteral("sync failed: refused; no route"), SyncLogLevel::error},
      {"error", SyncError{QStringLiteral("bad packet"), nullptr},
       QStringLiteral("error: bad packet"), SyncLogLevel::error},
      {"file", SyncFileReceived{QStringLiteral("nodelist.z12"), 4096},
       QStringLiteral("received file nodelist.z12 (4096 bytes)")},
      {"plain, exposed, untrusted", session(AuthMechanism::plain, true, false),
       QStringLiteral("session up: auth=plain, password exposed, echo untrusted"),
       SyncLogLevel::warning},
      {"cram, trusted", session(AuthMechanism::cramMd5, false, true),
       QStringLiteral("session up: auth=cramMd5, trusted for echo")},
      {"purge with unread", SyncPurged{QStringLiteral("FIDO.TEST"), 3, 1},
       QStringLiteral("FIDO.TEST: purged 3 message(s) (1 unread)")},
      {"purge without unread", SyncPurged{QStringLiteral("R50.SYSOP"), 7, 0},
       QStringLiteral("R50.SYSOP: purged 7 message(s)")},
      {"debug log", SyncLog{SyncLogLevel::debug, QStringLiteral("M_NUL SYS x")},
       QStringLiteral("M_NUL SYS x"), SyncLogLevel::debug},
      {"info log", SyncLog{SyncLogLevel::info, QStringLiteral("dialling")},
       QStringLiteral("dialling")},
      {"warning log", SyncLog{SyncLogLevel::warning, QStringLiteral("lease busy")},
       QStringLiteral("warning: lease busy"), SyncLogLevel::warning},
      {"error log", SyncLog{SyncLogLevel::error, QStringLiteral("disk full")},
       QStringLiteral("error: disk full"), SyncLogLevel::error},
      {"progress", SyncProgress{SyncPhase::receiving, 1, 2}, std::nullopt},
      {"stored", SyncMessageStored{4, QStringLiteral("Point")}, std::nullopt},
      {"checkpoint", SyncCheckpoint{}, std::nullopt},
  };
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(1767225600000LL);
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The time is handed in with the event, which lets the line's time be compared exactly below.
    const auto line = formatSyncEvent(ServerSyncEvent{7, SyncTrigger::manual, c.event}, at);
    ASSERT_EQ(line.has_value(), c.text.has_value());
    // Both sides are empty here, and reading c.text further down would be undefined behaviour.
    if (!line) continue;
    EXPECT_EQ(line->text, *c.text);
    EXPECT_EQ(line->level, c.level);
    EXPECT_EQ(line->serverId, 7);
    EXPECT_EQ(line->at, at);
  }
}

TEST(SyncLogFormat, DisplayFormNamesTheServerOrItsIdOrADash) {
  // Building the time as local time keeps the expected clock text the same whatever zone the
  // machine is in.
  const QDateTime at(QDate(2026, 3, 5), QTime(14, 3, 27), Qt::LocalTime);
  SyncLogLine line{at, 12, SyncLogLevel::info, QStringLiteral("sync complete — 12 received")};
  EXPECT_EQ(line.format(QStringLiteral("Uplink")), "14:03:27 [Uplink] sync complete — 12 received");
  EXPECT_EQ(line.format(), "14:03:27 [12] sync complete — 12 received");  // server deleted
  // A line without a server id has nothing to name, which is a different case from a deleted
  // server, whose id is still shown.
  line.serverId.reset();
  EXPECT_EQ(line.format(), "14:03:27 [-] sync complete — 12 received");
}

TEST(SyncLogFormat, TheScreenHidesProtocolDetailWhileTheCopyKeepsEveryLineWithItsServerId) {
  const QDateTime at(QDate(2026, 3, 5), QTime(9, 0, 1), Qt::LocalTime);
  const QList<SyncLogLine> onlyDebug = {{at, 4, SyncLogLevel::debug, QStringLiteral("M_NUL")},
                                        {at, std::nullopt, SyncLogLevel::debug, "TRF 0 0"}};
  EXPECT_TRUE(visibleLogLines(onlyDebug, false).isEmpty());  // "No mail activity yet"
  EXPECT_EQ(visibleLogLines(onlyDebug, true), onlyDebug);
  QList<SyncLogLine> mixed = onlyDebug;
  // The error goes between the two debug lines, so the copy for diagnostics also shows that the
  // order is kept.
  mixed.insert(1, SyncLogLine{at, 4, SyncLogLevel::error, QStringLiteral("error: x")});
  EXPECT_EQ(visibleLogLines(mixed, false), QList<SyncLogLine>{mixed[1]});
  EXPECT_EQ(logLinesForDiagnostics(mixed),
            (QStringList{"09:00:01 [4] M_NUL", "09:00:01 [4] error: x", "09:00:01 [-] TRF 0 0"}));
}

TEST(SyncLogFormat, RowsRoundTripAndAnUnknownLevelReadsAsInfo) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(1767225600000LL);
  // Going through the enum's values brings a newly added level into the round trip without a
  // change here.
  for (SyncLogLevel level : enumValues<SyncLogLevel>()) {
    const SyncLogLine line{at, 3, level, QStringLiteral("x")};
    EXPECT_EQ(line.toRow().level, enumName(level));
    EXPECT_EQ(SyncLogLine::fromRow(line.toRow()), line);
  }
  // "WARNING" is the telling case: a match that ignored case would read it as a warning, but names
  // must match exactly, and whatever does not match becomes info.
  for (const char* name : {"fatal", "", "WARNING", "Info"}) {
    SCOPED_TRACE(name);
    const SyncLogRow row{at, std::nullopt, QString::fromLatin1(name), QStringLiteral("y")};
    EXPECT_EQ(SyncLogLine::fromRow(row).level, SyncLogLevel::info);
  }
}

// Counts the batches a sink writes.
struct Batches {
  QList<QList<SyncLogRow>> written;
  bool failNext = false;
  // The returned function holds a pointer to this object, so the object must outlive the sink and
  // must not be moved.
  SyncLogSink::Writer writer() {
    return [this](const QList<SyncLogRow>& rows) {
      // The exchange resets the flag, so one write fails and the next succeeds. The throw comes
      // before the append, which leaves no trace of the failed batch in the list.
      if (std::exchange(failNext, false)) throw std::runtime_error("disk full");
      written.append(rows);
    };
  }
};

// Each index gives its own time and text, so rows can be told apart and their order checked.
SyncLogRow row(int i) {
  return SyncLogRow{QDateTime::fromMSecsSinceEpoch(1767225600000LL + i), 1, "info",
                    QString::number(i)};
}

TEST(SyncLogSink, RowsOfOneSecondGoOutInOneWriteAndAFailedBatchIsDroppedNotRetried) {
  testing::VirtualTime time;
  Batches batches;
  SyncLogSink sink(batches.writer(), time);
  // Rows arrive at 0, 99, and so on up to 891 ms, and the clock then stands at 990 ms. The second
  // is counted from the first row; if each row restarted it, the write would come at 1891 ms and
  // the check after the next 10 ms would fail.
  for (int i = 0; i < 10; ++i) {
    sink.add(row(i));
    time.advance(99ms);
  }
  EXPECT_TRUE(batches.written.isEmpty());  // 990 ms since the first row
  time.advance(10ms);
  ASSERT_EQ(batches.written.size(), 1);
  EXPECT_EQ(batches.written[0].size(), 10);
  EXPECT_EQ(batches.written[0].last().text, "9");
  EXPECT_EQ(time.pendingTimers(), 0);

  batches.failNext = true;
  // Row 10 is lost with its failed write. Row 11 then arrives alone in the next batch, which shows
  // both that nothing was retried and that the sink goes on working after a failure.
  sink.add(row(10));
  time.advance(1s);
  EXPECT_EQ(batches.written.size(), 1);
  EXPECT_EQ(sink.waitingRows(), 0);
  sink.add(row(11));
  time.advance(1s);
  ASSERT_EQ(batches.written.size(), 2);
  EXPECT_EQ(batches.written[1], QList<SyncLogRow>{row(11)});
}

// The member order matters: the database needs the directory and the time, and the model comes
// last so that it is destroyed before the engine and the database it uses.
struct LogRig {
  QTemporaryDir dir;
  testing::VirtualTime time;
  FakeSyncEngine engine;
  SyncStatusDb db = SyncStatusDb::inDir(dir.path(), time);
  std::unique_ptr<SyncLogModel> model;
  // Opening is a separate step so that a test can fill the stored log before the model reads it.
  void open() { model = std::make_unique<SyncLogModel>(db, engine.events(), time, time); }
  void log(const QString& text, qint64 server = 1) {
    engine.publish(server, SyncTrigger::manual, SyncLog{SyncLogLevel::info, text});
  }
};

TEST(SyncLogModel, TenEventsInOneSecondMakeOneWriteAndACompletedExchangeWritesAtOnce) {
  LogRig rig;
  rig.open();
  for (int i = 0; i < 10; ++i) rig.log(QStringLiteral("line ") + QString::number(i));
  EXPECT_EQ(rig.model->lines().size(), 10);
  EXPECT_TRUE(rig.db.readLog().isEmpty());
  rig.time.advance(1s);
  EXPECT_EQ(rig.db.readLog().size(), 10);

  rig.log(QStringLiteral("dialling"));
  // A completed exchange does not wait for the second to pass. It takes the waiting "dialling" row
  // along, giving 10 + 2 = 12 stored rows, and leaves no batch timer behind.
  rig.engine.publish(1, SyncTrigger::manual, completedOk(2));
  const QList<SyncLogRow> stored = rig.db.readLog();  // no time passed
  ASSERT_EQ(stored.size(), 12);
  EXPECT_EQ(stored.last().text, "sync complete — 2 received");
  EXPECT_EQ(rig.time.pendingTimers(), 0);
}

TEST(SyncLogModel, HoldsTheNewestThreeThousandLinesAndSeedsFromTheStoredLog) {
  LogRig rig;
  QList<SyncLogRow> earlier;
  for (int i = 0; i < 2990; ++i) earlier.append(row(i));
  rig.db.appendLog(earlier);
  rig.open();
  ASSERT_EQ(rig.model->lines().size(), 2990);
  // 2990 seeded lines and 11 new ones make 3001, one over the limit, so the line "0" drops out and
  // "1" becomes the first.
  for (int i = 0; i < 11; ++i) rig.log(QStringLiteral("new ") + QString::number(i));
  EXPECT_EQ(rig.model->lines().size(), SyncLogModel::lineLimit);
  EXPECT_EQ(rig.model->lines().first().text, "1");  // the oldest went
  EXPECT_EQ(rig.model->lines().last().text, "new 10");
}

TEST(SyncLogModel, ClearingDropsWaitingRowsAndTheStoredLog) {
  LogRig rig;
  rig.db.appendLog({row(1)});
  rig.open();
  rig.log(QStringLiteral("waiting"));
  // Listening starts after the line was logged, so the single list expected below comes from the
  // clearing.
  QList<QList<SyncLogLine>> published;
  auto sub = rig.model->changes().listen([&](const QList<SyncLogLine>& l) { published.append(l); });
  rig.model->clear();
  // Five seconds is well past the batch delay: a timer still armed would now write the waiting row
  // into the log that was just cleared.
  rig.time.advance(5s);
  EXPECT_TRUE(rig.model->lines().isEmpty());
  EXPECT_TRUE(rig.db.readLog().isEmpty());  // the waiting row was never written
  ASSERT_EQ(published.size(), 1);
  EXPECT_TRUE(published[0].isEmpty());
  sub.cancel();
}

TEST(SyncLogModel, ReseedFlushesItsOwnRowsThenReadsWhatAnotherProcessWrote) {
  LogRig rig;
  rig.open();
  rig.log(QStringLiteral("ours"));
  SyncStatusDb worker = SyncStatusDb::inDir(rig.dir.path(), rig.time);  // the background worker
  worker.appendLog({SyncLogRow{rig.time.now(), 2, "error", "error: refused"}});
  // The flush must come first. The list is replaced by what the database holds, so a row still
  // waiting would vanish from the screen if the read came before it.
  rig.model->reseed();
  // In their stored order: the worker's row went in before our batch was flushed.
  ASSERT_EQ(rig.model->lines().size(), 2);
  EXPECT_EQ(rig.model->lines()[0].text, "error: refused");
  EXPECT_EQ(rig.model->lines()[0].level, SyncLogLevel::error);
  EXPECT_EQ(rig.model->lines()[1].text, "ours");
  EXPECT_EQ(rig.db.readLog().size(), 2);
}

TEST(SyncLogModel, WithoutAStatusDatabaseItKeepsLinesInMemoryOnly) {
  testing::VirtualTime time;
  FakeSyncEngine engine;
  SyncLogModel model(std::nullopt, engine.events(), time, time);
  // With a database a completed exchange would be written at once. Without one the line is just
  // kept, and no timer may be started for a write that cannot happen.
  engine.publish(1, SyncTrigger::manual, completedOk(1));
  EXPECT_EQ(model.lines().size(), 1);
  model.reseed();  // nothing to read: the list stays
  EXPECT_EQ(model.lines().size(), 1);
  EXPECT_EQ(time.pendingTimers(), 0);
}

TEST(SyncLogModel, AnUnreadableStoredLogSeedsAnEmptyList) {
  QTemporaryDir dir;
  testing::VirtualTime time;
  FakeSyncEngine engine;
  // A directory where the database file should be: opening it fails.
  QDir(dir.path()).mkdir(QStringLiteral("sync_status.db"));
  // The failed read must not escape from the constructor, because the log has to stay usable
  // without its stored part.
  SyncLogModel model(SyncStatusDb::inDir(dir.path(), time), engine.events(), time, time);
  EXPECT_TRUE(model.lines().isEmpty());
  engine.publish(1, SyncTrigger::manual, completedOk(1));  // its write fails quietly
  EXPECT_EQ(model.lines().size(), 1);
}

}  // namespace
}  // namespace lw
