/*
 * Turns the engine's busy set and events into begin, update and end calls for a keep-alive
 * notification. onBusy opens and closes episodes, onEvent moves the per-server counters, and both
 * mark the text dirty so that a timer later flushes it. text() computes the payload from those
 * counters, and call() puts it in a queue that a single coroutine drains. That queue lives in a
 * shared Chain, separate from the controller, so calls queued during dispose() still run.
 */
#include "backend/sync/sync_keep_alive.h"

#include <QHashFunctions>
#include <algorithm>
#include <cassert>
#include <deque>

#include "backend/l10n/app_localizations.h"
#include "backend/startup/legacy_adoption.h"
#include "backend/sync/sync_status_texts.h"
#include "core/runtime/async.h"
#include "core/runtime/uncaught.h"
#include "sync/sync_status_model.h"

namespace lw {

QVariantMap KeepAliveText::toMap() const {
  return QVariantMap{
      {QStringLiteral("episode"), episode},     {QStringLiteral("userInitiated"), userInitiated},
      {QStringLiteral("title"), title},         {QStringLiteral("text"), text},
      {QStringLiteral("completed"), completed}, {QStringLiteral("total"), total},
      {QStringLiteral("stopLabel"), stopLabel}, {QStringLiteral("channelName"), channelName}};
}

QString KeepAliveText::toString() const {
  return QStringLiteral("KeepAliveText(#") + QString::number(episode) +
         (userInitiated ? QStringLiteral(" user") : QString()) + QStringLiteral(", ") + text +
         QStringLiteral(", ") + QString::number(completed) + u'/' + QString::number(total) + u')';
}

// Covers the same fields as the defaulted operator==, so equal texts hash alike; a new field
// belongs in both this list and toMap().
size_t qHash(const KeepAliveText& text, size_t seed) {
  return qHashMulti(seed, text.episode, text.userInitiated, text.title, text.text, text.completed,
                    text.total, text.stopLabel, text.channelName);
}

// The platform calls in the order they were made; one drain runs them one after another. It
// outlives the controller so that the calls made before dispose still reach the platform.
struct SyncKeepAlive::Chain {
  struct Call {
    QString name;
    QVariantMap map;
    int episode = 0;
  };

  std::shared_ptr<KeepAlivePlatform> platform;
  ErrorLine errorLine;
  std::deque<Call> queue;
  bool draining = false;
  // The last episode whose platform failure was written.
  int reportedEpisode = 0;

  static QCoro::Task<> invoke(KeepAlivePlatform& platform, const Call& call) {
    if (call.name == u"begin") return platform.begin(call.map);
    if (call.name == u"update") return platform.update(call.map);
    return platform.end(call.map);
  }

  // The shared pointer is taken by value so that the coroutine itself keeps the chain alive.
  // `draining` is set before the first wait, which keeps call() from starting a second drain that
  // would break the order.
  static QCoro::Task<> drain(std::shared_ptr<Chain> chain) {
    chain->draining = true;
    while (!chain->queue.empty()) {
      // The call is copied and popped before the wait, because call() may append to the queue
      // meanwhile and the handlers below still need the name and episode.
      const Call call = chain->queue.front();
      chain->queue.pop_front();
      try {
        auto calling = invoke(*chain->platform, call);  // named for co_await
        co_await calling;
      } catch (const KeepAliveServiceMissingError&) {
        // No keep-alive service on this platform: nothing to report.
      } catch (const KeepAlivePlatformError& e) {
        // Episode numbers only grow, so one number is enough memory: if "begin" of episode 3
        // fails, later failures of episode 3 stay silent and one in episode 4 is written again.
        if (call.episode > chain->reportedEpisode) {
          chain->reportedEpisode = call.episode;
          chain->errorLine(QStringLiteral("larkwing: sync keep-alive ") + call.name +
                           QStringLiteral(" failed: ") + e.message());
        }
      } catch (...) {
        reportUncaught(QStringLiteral("sync keep-alive ") + call.name, std::current_exception());
      }
    }
    chain->draining = false;
  }
};

SyncKeepAlive::SyncKeepAlive(std::shared_ptr<SyncEngine> engine, Texts texts,
                             std::shared_ptr<KeepAlivePlatform> platform, ServerName serverName,
                             TimerService& timers, ErrorLine errorLine)
    : _engine(std::move(engine)),
      _texts(std::move(texts)),
      _serverName(std::move(serverName)),
      _timers(timers),
      _chain(std::make_shared<Chain>()) {
  _chain->platform = std::move(platform);
  _chain->errorLine = errorLine ? std::move(errorLine) : ErrorLine(&writeStderrLine);
  // Listening starts after the platform and error line are set, since a busy set can lead straight
  // to a platform call.
  _busySub = _engine->busyServers().listen([this](const BusyServers& busy) { onBusy(busy); });
  _eventSub = _engine->events().listen([this](const ServerSyncEvent& e) { onEvent(e); });
  _stopSub =
      _chain->platform->stopRequests().listen([this](const KeepAliveStopRequest&) { onStop(); });
}

SyncKeepAlive::~SyncKeepAlive() {
  dispose();
}

void SyncKeepAlive::dispose() {
  // The destructor calls this too, so a second run must do nothing; otherwise an explicit
  // dispose() would be repeated.
  if (_disposed) return;
  _disposed = true;
  _busySub.cancel();
  _eventSub.cancel();
  _stopSub.cancel();
  if (_active) endEpisode();
  assertInvariants();
}

void SyncKeepAlive::onBusy(const BusyServers& busy) {
  if (_disposed) return;
  const QSet<qint64> previous = _busy;
  _busy = QSet<qint64>(busy.begin(), busy.end());
  if (_busy.isEmpty()) {
    if (_active) endEpisode();
    assertInvariants();
    return;
  }
  // Servers that left are settled before new ones are added. Dropping them from `_finished` lets a
  // server that turns busy again later in the same episode join with a new slot.
  for (qint64 id : previous) {
    if (_busy.contains(id)) continue;
    _finished.remove(id);
    pinSlot(id);
  }
  for (qint64 id : std::as_const(_busy)) {
    // A finished server may still be busy but has no progress entry, so both sets are checked;
    // otherwise it would be counted a second time.
    if (_progress.contains(id) || _finished.contains(id)) continue;
    _progress.insert(id, 0);
    _stored.insert(id, 0);
    ++_serversInEpisode;
  }
  if (_active) {
    markDirty();
  } else {
    _active = true;
    // The number must grow before text() and call() run, as both stamp it on what they produce.
    ++_episode;
    _userInitiated = false;
    _lastSent = text();
    call("begin", _lastSent->toMap());
  }
  assertInvariants();
}

void SyncKeepAlive::onEvent(const ServerSyncEvent& event) {
  if (_disposed || !_active) return;
  const qint64 id = event.serverId;
  if (event.trigger == SyncTrigger::manual && !_userInitiated) {
    _userInitiated = true;
    markDirty();
  }
  if (const auto* progress = std::get_if<SyncProgress>(&event.event)) {
    // Progress is 1 + the phase index and never falls within a slot: after index 2 gives 3, a late
    // event with index 0 leaves it at 3.
    if (_progress.contains(id))
      _progress[id] = std::max(_progress.value(id), 1 + int(progress->phase));
    markDirty();
  } else if (std::holds_alternative<SyncMessageStored>(event.event)) {
    if (_stored.contains(id)) _stored[id] += 1;
    markDirty();
  } else if (std::holds_alternative<SyncCompleted>(event.event)) {
    pinSlot(id);
    // A server that already left the busy set is not added, because nothing would remove it again
    // before the episode ends.
    if (_busy.contains(id)) _finished.insert(id);
    markDirty();
  }
  assertInvariants();
}

void SyncKeepAlive::onStop() {
  if (_disposed || !_active) return;
  // The episode stays open here; it ends when the engine reports an empty busy set.
  for (qint64 id : std::as_const(_busy)) {
    if (_finished.contains(id)) continue;
    detach(_engine->cancel(id), QStringLiteral("sync keep-alive stop"));
  }
}

// Moves a server's counters into the episode totals, crediting all six steps even if it stopped
// early: progress 3 with 4 stored messages adds 6 and 4. With its entry gone, a second call
// returns false, so completing and then leaving counts once.
bool SyncKeepAlive::pinSlot(qint64 serverId) {
  if (!_progress.contains(serverId)) return false;
  _finishedSteps += stepsPerServer;
  _finishedStored += _stored.value(serverId);
  _progress.remove(serverId);
  _stored.remove(serverId);
  return true;
}

void SyncKeepAlive::markDirty() {
  _dirty = true;
  // A running timer is not restarted, so a steady flow of events still gets a flush about once a
  // second instead of postponing it.
  if (_flushTimer) return;
  _flushTimer = _timers.startSingleShot(flushDelay, [this] {
    // Zero means no timer, and it must be cleared before flush() resets `_dirty`, or invariant I1
    // would fail there.
    _flushTimer = 0;
    flush();
  });
}

void SyncKeepAlive::flush() {
  if (!_dirty || !_active || _disposed) return;
  _dirty = false;
  KeepAliveText next = text();
  if (!_lastSent || next != *_lastSent) {
    _lastSent = next;
    call("update", next.toMap());
  }
  assertInvariants();
}

// `_episode` is kept, because "end" carries it and the next episode counts on from it.
void SyncKeepAlive::endEpisode() {
  _active = false;
  if (_flushTimer) _timers.cancel(_flushTimer);
  _flushTimer = 0;
  _dirty = false;
  _progress.clear();
  _stored.clear();
  _finished.clear();
  _serversInEpisode = 0;
  _finishedSteps = 0;
  _finishedStored = 0;
  _lastSent.reset();
  call("end", QVariantMap{{QStringLiteral("episode"), _episode}});
}

KeepAliveText SyncKeepAlive::text() const {
  const AppLocalizations& l10n = _texts();
  QList<qint64> running;
  for (qint64 id : _busy)
    if (!_finished.contains(id)) running.append(id);
  int progressSum = 0;
  int storedSum = 0;
  for (auto it = _progress.cbegin(); it != _progress.cend(); ++it) progressSum += it.value();
  for (auto it = _stored.cbegin(); it != _stored.cend(); ++it) storedSum += it.value();

  QString line;
  if (running.size() == 1) {
    const qint64 id = running.first();
    const int progress = _progress.value(id);
    SyncRunning status;
    // Undoes the 1 + index encoding: progress 3 becomes phase 2, while 0, no phase seen yet, shows
    // as connecting.
    status.phase = progress > 0 ? SyncPhase(std::clamp(progress - 1, 0, 5)) : SyncPhase::connecting;
    status.received = _stored.value(id);
    line = syncRunningText(l10n, status);
    if (_serverName) {
      if (const std::optional<QString> name = _serverName(id))
        line = *name + QStringLiteral(": ") + line;
    }
  } else if (running.size() > 1) {
    line = l10n.keepAliveServers(int(running.size()));
    if (storedSum > 0) line += u' ' + l10n.syncStatusReceivedSuffix(storedSum);
  } else {
    // Reached when the servers still in the busy set have all completed.
    line = l10n.syncStatusRunningFinishing();
  }

  KeepAliveText t;
  t.episode = _episode;
  t.userInitiated = _userInitiated;
  t.title = l10n.keepAliveTitle();
  t.text = line;
  // Stored messages count on both sides, and the extra 1 keeps the bar short of full. With two
  // servers, one finished with 4 messages and one at progress 3 with 2, total is 4 + 12 + 2 + 1 =
  // 19 and completed is 6 + 3 + 4 + 2 = 15; once both finish it is 18 of 19.
  t.total = _finishedStored + stepsPerServer * _serversInEpisode + storedSum + 1;
  t.completed = std::min(_finishedSteps + progressSum + _finishedStored + storedSum, t.total - 1);
  t.stopLabel = l10n.keepAliveStop();
  t.channelName = l10n.notificationChannelSyncKeepAlive();
  return t;
}

void SyncKeepAlive::call(const char* name, QVariantMap map) {
  // The call is queued before the check, so a drain already running picks it up in turn.
  _chain->queue.push_back(Chain::Call{QString::fromLatin1(name), std::move(map), _episode});
  if (!_chain->draining) detach(Chain::drain(_chain), QStringLiteral("sync keep-alive"));
}

void SyncKeepAlive::assertInvariants() const {
  assert(!_flushTimer || (_dirty && _active));  // I1
  if (!_active) {                               // I2
    assert(_progress.isEmpty() && _stored.isEmpty() && _finished.isEmpty());
    assert(_serversInEpisode == 0 && _finishedSteps == 0 && _finishedStored == 0);
    assert(!_lastSent);
  } else {  // I3
    assert(_lastSent && _lastSent->completed < _lastSent->total);
  }
  for (qint64 id : _finished) assert(!_progress.contains(id));  // I4
  assert(_progress.size() == _stored.size());
}

}  // namespace lw
