// The sync log: one line per noteworthy event of the engine's broadcast stream, formed by
// formatSyncEvent, kept in memory for the screens by SyncLogModel (the newest 3,000 lines) and
// written in batches to the status database's log by SyncLogSink, so the program and the
// background worker share one log and the diagnostics report can include it.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/ports/sync_events.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "sync/sync_engine.h"
#include "sync/sync_status_db.h"

namespace lw {

// One line of the log in memory. Compared field by field.
struct SyncLogLine {
  // When the line was formed (local time).
  QDateTime at;
  std::optional<qint64> serverId;
  SyncLogLevel level = SyncLogLevel::info;
  QString text;

  // "14:03:27 [Uplink] sync complete — 12 received": the local time, then the server's name when
  // given, else its id, else "-", in brackets, then the text.
  QString format(const std::optional<QString>& serverName = std::nullopt) const;
  // The copy's form: always the server id (never the name), as the diagnostics report takes it.
  QString formatWithId() const { return format(std::nullopt); }

  SyncLogRow toRow() const;
  // A level name that is none of the four reads as info.
  static SyncLogLine fromRow(const SyncLogRow& row);

  bool operator==(const SyncLogLine&) const = default;
};

// The line for one event, stamped with `at` and the event's server; nothing for events that are
// not logged (progress, checkpoints, received and stored messages and the like).
std::optional<SyncLogLine> formatSyncEvent(const ServerSyncEvent& event, const QDateTime& at);

// "<group>: purged <n> message(s)", with " (<u> unread)" when unread messages went too.
QString describePurge(const QString& group, qint64 purged, qint64 unreadPurged);

// What the log screen lists: every line, or every line but the debug ones (protocol detail)
// unless `showDebug`; oldest first.
QList<SyncLogLine> visibleLogLines(const QList<SyncLogLine>& lines, bool showDebug);
// The lines as the diagnostics report takes them: every line, debug ones too, each with the
// server's id (never its name).
QStringList logLinesForDiagnostics(const QList<SyncLogLine>& lines);

// Writes log rows in batches: rows added within one delay go to the log in one write.
//
// States: idle (no rows wait, no timer) and waiting (rows wait, the write timer runs).
//   add: idle → waiting (starts the timer); waiting → waiting (the row joins the batch).
//   flush, the timer firing: → idle, writing the batch once. discard: → idle, writing nothing.
// Invariants (assertInvariants() checks them after every change):
//   I1. A timer is pending exactly while rows wait.
// A failing write is ignored: that batch is lost and later batches are tried as usual.
class SyncLogSink {
 public:
  using Writer = std::function<void(const QList<SyncLogRow>&)>;
  static constexpr std::chrono::milliseconds defaultDelay{1000};

  // Appends each batch to the status database's log (`SyncStatusDb::appendLog`).
  SyncLogSink(SyncStatusDb db, TimerService& timers,
              std::chrono::milliseconds delay = defaultDelay);
  // Hands each batch to `write`.
  SyncLogSink(Writer write, TimerService& timers, std::chrono::milliseconds delay = defaultDelay);
  // Cancels the timer; rows still waiting are dropped (call flush first to keep them).
  ~SyncLogSink();
  SyncLogSink(const SyncLogSink&) = delete;
  SyncLogSink& operator=(const SyncLogSink&) = delete;

  void add(SyncLogRow row);
  void flush();
  void discard();
  qsizetype waitingRows() const { return _rows.size(); }

 private:
  void assertInvariants() const;

  Writer _write;
  TimerService& _timers;
  std::chrono::milliseconds _delay;
  QList<SyncLogRow> _rows;
  TimerId _timer = 0;
};

// The log as the screens show it: the stored rows of the status database (the seed), then a line
// for every logged engine event, oldest first, never more than 3,000 lines. Every event's row goes
// to a SyncLogSink, and a SyncCompleted flushes the sink at once so a finished exchange is on
// disk without waiting for the timer.
//
// Construct it with the backend's status database (none when there is none: the list then stays
// empty and nothing is written), the engine's broadcast events, the clock that stamps lines and
// the timers of the batch writes; the provider glue rebuilds it when the backend changes.
// Destroying it cancels the event subscription and flushes the sink.
class SyncLogModel {
 public:
  static constexpr int lineLimit = 3000;

  SyncLogModel(std::optional<SyncStatusDb> statusDb, EventStream<ServerSyncEvent> events,
               const Clock& clock, TimerService& timers);
  ~SyncLogModel();
  SyncLogModel(const SyncLogModel&) = delete;
  SyncLogModel& operator=(const SyncLogModel&) = delete;

  const QList<SyncLogLine>& lines() const { return _lines; }
  // The new list after every change.
  EventStream<QList<SyncLogLine>> changes() const { return _changes.stream(); }

  // Brings in rows another process (the background worker) wrote: flushes the sink, then reads
  // the stored log afresh. Does nothing without a status database.
  void reseed();
  // Drops the rows waiting to be written, deletes every stored row (a failing delete is
  // ignored) and empties the list.
  void clear();

 private:
  void onEvent(const ServerSyncEvent& event);
  void append(SyncLogLine line);
  void seed();
  void publish();

  std::optional<SyncStatusDb> _db;
  const Clock& _clock;
  std::unique_ptr<SyncLogSink> _sink;
  QList<SyncLogLine> _lines;
  Subscription<ServerSyncEvent> _subscription;
  StreamController<QList<SyncLogLine>> _changes;
};

}  // namespace lw
