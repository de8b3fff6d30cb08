/*
 * Turns sync events into one-line log texts, keeps a bounded list of them for the screens and
 * writes them to the status database in batches. The model drives this: it formats each event,
 * hands the row to the sink, appends the line to its list and publishes the list. The sink holds
 * rows until a delay has passed, or until the model flushes it at the end of a session, on a
 * reseed or on destruction. Database failures while reading, writing or clearing the log are
 * swallowed, so they do not disturb the sync that produced the events.
 */
#include "sync/sync_log.h"

#include <cassert>

#include "core/runtime/enum_names.h"
#include "core/runtime/uncaught.h"

namespace lw {

namespace {
namespace sync_log_detail {

QString two(int value) {
  return QString::number(value).rightJustified(2, u'0');
}

// "HH:MM:SS" of the local time.
QString clockText(const QDateTime& at) {
  const QTime t = at.toLocalTime().time();
  return two(t.hour()) + u':' + two(t.minute()) + u':' + two(t.second());
}

// A failed session shows only its errors, without counts. A good one with 3 received, 0 refreshed
// and 2 warnings reads "sync complete — 3 received, 2 warning(s)"; counts of zero are left out,
// except for the received one.
QString completedText(const SyncCompleted& c) {
  const SyncResult& r = c.result;
  if (!r.ok) return QStringLiteral("sync failed: ") + r.errors.join(QStringLiteral("; "));
  QString text = QStringLiteral("sync complete — ") + QString::number(r.received) +
                 QStringLiteral(" received");
  if (r.refreshed >= 1) text += QStringLiteral(", ") + QString::number(r.refreshed) + " refreshed";
  if (c.warningCount >= 1)
    text += QStringLiteral(", ") + QString::number(c.warningCount) + " warning(s)";
  return text;
}

struct Formed {
  SyncLogLevel level;
  QString text;
};

// Event kinds not handled here, such as a stored message, give no line at all.
std::optional<Formed> form(const SyncEvent& event) {
  if (const auto* c = std::get_if<SyncCompleted>(&event)) {
    // A failure is an error whatever the warning count; a success is raised to a warning by the
    // first warning.
    SyncLogLevel level = c->result.ok
                             ? (c->warningCount < 1 ? SyncLogLevel::info : SyncLogLevel::warning)
                             : SyncLogLevel::error;
    return Formed{level, completedText(*c)};
  }
  if (const auto* e = std::get_if<SyncError>(&event))
    return Formed{SyncLogLevel::error, QStringLiteral("error: ") + e->message};
  if (const auto* f = std::get_if<SyncFileReceived>(&event))
    return Formed{SyncLogLevel::info, QStringLiteral("received file ") + f->name +
                                          QStringLiteral(" (") + QString::number(f->size) +
                                          QStringLiteral(" bytes)")};
  if (const auto* s = std::get_if<SyncSessionEstablished>(&event)) {
    QString text = QStringLiteral("session up: auth=") + enumName(s->security.mechanism);
    if (s->security.plainPasswordSent) text += QStringLiteral(", password exposed");
    text += s->security.trustedForEcho ? QStringLiteral(", trusted for echo")
                                       : QStringLiteral(", echo untrusted");
    // The level depends on the trust for echo alone; an exposed password adds its words to the
    // text but does not raise it.
    return Formed{s->security.trustedForEcho ? SyncLogLevel::info : SyncLogLevel::warning, text};
  }
  if (const auto* p = std::get_if<SyncPurged>(&event))
    return Formed{SyncLogLevel::info, describePurge(p->group, p->purged, p->unreadPurged)};
  if (const auto* l = std::get_if<SyncLog>(&event)) {
    // Warnings and errors carry their level's name in the text, because the formatted line has no
    // separate place for the level.
    if (l->level == SyncLogLevel::debug || l->level == SyncLogLevel::info)
      return Formed{l->level, l->text};
    return Formed{l->level, enumName(l->level) + QStringLiteral(": ") + l->text};
  }
  return std::nullopt;
}

}  // namespace sync_log_detail
}  // namespace

// ---- Lines -------------------------------------------------------------------------------------

QString SyncLogLine::format(const std::optional<QString>& serverName) const {
  // The given name wins, then the server id, then "-" for a line without a server: "09:05:07 [3]
  // error: timeout".
  QString who =
      serverName ? *serverName : (serverId ? QString::number(*serverId) : QStringLiteral("-"));
  return sync_log_detail::clockText(at) + QStringLiteral(" [") + who + QStringLiteral("] ") + text;
}

SyncLogRow SyncLogLine::toRow() const {
  return SyncLogRow{at, serverId, enumName(level), text};
}

SyncLogLine SyncLogLine::fromRow(const SyncLogRow& row) {
  // The level is stored by name. A name that is not known is read as info, so the row is kept and
  // still shown.
  const SyncLogLevel level = tryEnumFromName<SyncLogLevel>(row.level).value_or(SyncLogLevel::info);
  return SyncLogLine{row.at, row.serverId, level, row.text};
}

std::optional<SyncLogLine> formatSyncEvent(const ServerSyncEvent& event, const QDateTime& at) {
  auto formed = sync_log_detail::form(event.event);
  if (!formed) return std::nullopt;
  return SyncLogLine{at, event.serverId, formed->level, std::move(formed->text)};
}

QString describePurge(const QString& group, qint64 purged, qint64 unreadPurged) {
  QString text =
      group + QStringLiteral(": purged ") + QString::number(purged) + QStringLiteral(" message(s)");
  if (unreadPurged >= 1)
    text += QStringLiteral(" (") + QString::number(unreadPurged) + QStringLiteral(" unread)");
  return text;
}

QList<SyncLogLine> visibleLogLines(const QList<SyncLogLine>& lines, bool showDebug) {
  if (showDebug) return lines;
  QList<SyncLogLine> out;
  for (const SyncLogLine& line : lines)
    if (line.level != SyncLogLevel::debug) out.append(line);
  return out;
}

QStringList logLinesForDiagnostics(const QList<SyncLogLine>& lines) {
  QStringList out;
  out.reserve(lines.size());
  for (const SyncLogLine& line : lines) out.append(line.formatWithId());
  return out;
}

// ---- Sink --------------------------------------------------------------------------------------

SyncLogSink::SyncLogSink(SyncStatusDb db, TimerService& timers, std::chrono::milliseconds delay)
    : SyncLogSink([db](const QList<SyncLogRow>& rows) mutable { db.appendLog(rows); }, timers,
                  delay) {}

SyncLogSink::SyncLogSink(Writer write, TimerService& timers, std::chrono::milliseconds delay)
    : _write(std::move(write)), _timers(timers), _delay(delay) {}

// The timer's callback holds `this`, so it must not outlive the sink. Rows still waiting are
// dropped here; an owner that wants them written calls flush() first, as the model's destructor
// does.
SyncLogSink::~SyncLogSink() {
  if (_timer) _timers.cancel(_timer);
}

void SyncLogSink::add(SyncLogRow row) {
  _rows.append(std::move(row));
  // Later rows do not restart the timer, so a steady stream of events cannot put off the write:
  // the first row of a batch sets its time.
  if (!_timer) _timer = _timers.startSingleShot(_delay, [this]() { flush(); });
  assertInvariants();
}

void SyncLogSink::flush() {
  // The id is reset as well as cancelled, since add() starts a new timer only when it is 0.
  if (_timer) _timers.cancel(std::exchange(_timer, 0));
  if (_rows.isEmpty()) return;
  // The rows are moved out before the write, so the sink is already empty and consistent if the
  // writer throws or a row is added during the write.
  const QList<SyncLogRow> batch = std::exchange(_rows, {});
  assertInvariants();
  try {
    _write(batch);
  } catch (...) {
    // The batch is lost; the next one is tried as usual.
  }
}

void SyncLogSink::discard() {
  if (_timer) _timers.cancel(std::exchange(_timer, 0));
  _rows.clear();
  assertInvariants();
}

void SyncLogSink::assertInvariants() const {
  // A timer is pending exactly while rows wait. Rows without a timer could stay unwritten until
  // someone flushes, and a timer without rows would fire for nothing.
  assert((_timer != 0) == !_rows.isEmpty());  // I1
}

// ---- Model -------------------------------------------------------------------------------------

SyncLogModel::SyncLogModel(std::optional<SyncStatusDb> statusDb,
                           EventStream<ServerSyncEvent> events, const Clock& clock,
                           TimerService& timers)
    : _db(std::move(statusDb)), _clock(clock) {
  // Without a database there is no sink, and the log lives in memory only.
  if (_db) _sink = std::make_unique<SyncLogSink>(*_db, timers);
  // Seeding comes before listening, so the stored lines stand ahead of the new ones and do not
  // replace any.
  seed();
  _subscription = events.listen([this](const ServerSyncEvent& event) { onEvent(event); });
}

SyncLogModel::~SyncLogModel() {
  // Cancelled before the flush, so no event can add a row after the last write.
  _subscription.cancel();
  if (_sink) _sink->flush();
}

void SyncLogModel::seed() {
  _lines.clear();
  if (!_db) return;
  try {
    const QList<SyncLogRow> rows = _db->readLog();
    _lines.reserve(rows.size());
    for (const SyncLogRow& row : rows) _lines.append(SyncLogLine::fromRow(row));
  } catch (...) {
    _lines.clear();  // an unreadable log shows as empty, never as an error
  }
  // Trims from the front: with 20 rows more than lineLimit, the first 20 go.
  if (_lines.size() > lineLimit) _lines.remove(0, _lines.size() - lineLimit);
}

void SyncLogModel::onEvent(const ServerSyncEvent& event) {
  std::optional<SyncLogLine> line = formatSyncEvent(event, _clock.now());
  if (!line) return;
  if (_sink) _sink->add(line->toRow());
  append(std::move(*line));
  // The end of a session is written at once, together with the rows before it, and does not wait
  // for the delay. The screens already have the line by then.
  if (_sink && std::holds_alternative<SyncCompleted>(event.event)) _sink->flush();
}

void SyncLogModel::append(SyncLogLine line) {
  _lines.append(std::move(line));
  if (_lines.size() > lineLimit) _lines.remove(0, _lines.size() - lineLimit);
  publish();
}

void SyncLogModel::reseed() {
  if (!_db) return;
  // seed() replaces the list with what the database holds, so rows still waiting in the sink would
  // vanish from the screens if they were not written first.
  if (_sink) _sink->flush();
  seed();
  publish();
}

void SyncLogModel::clear() {
  // Waiting rows are thrown away before the table is cleared; otherwise the timer would write them
  // into the emptied log afterwards.
  if (_sink) _sink->discard();
  if (_db) {
    try {
      _db->clearLog();
    } catch (...) {
      // The in-memory log is emptied all the same.
    }
  }
  _lines.clear();
  publish();
}

void SyncLogModel::publish() {
  // Sends the whole list and not just the change, so a listener can simply replace what it shows.
  _changes.add(_lines);
}

}  // namespace lw
