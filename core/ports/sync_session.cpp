/*
 * Sends a server's queued outbound entries one after another and turns a session's bookkeeping
 * into its closing events. drainOutboundSpool starts a detached coroutine once its stream is
 * listened to; that coroutine writes through a pacer, which holds it back while the listener is
 * paused and tells it when the listener has cancelled. Warnings and counts go into the shared
 * tally rather than straight to the stream, and come out on a stop, on a failure, or later through
 * drain or finish. A transport therefore finishes its drains before it calls finishSession, which
 * can succeed only once per tally.
 */
#include "core/ports/sync_session.h"

#include <memory>

#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/stream_helpers.h"

namespace lw {

namespace {
namespace sync_session_detail {

// Writes a producer coroutine's events into one sink, waiting while the listener is paused.
class Pacer : public std::enable_shared_from_this<Pacer> {
 public:
  explicit Pacer(StreamSink<SyncEvent> sink) : _sink(std::move(sink)) {}

  // Must run after construction, because shared_from_this needs an owning shared_ptr. The
  // callbacks hold the pacer weakly: the pacer holds the sink, so a strong reference stored there
  // would keep both alive in a cycle.
  void hook() {
    std::weak_ptr<Pacer> weak = shared_from_this();
    auto wake = [weak]() {
      if (auto self = weak.lock()) self->wake();
    };
    _sink.onResume(wake);
    // Cancelling wakes the waiter too; otherwise an add() waiting on a paused listener that then
    // cancels would never return.
    _sink.onCancel(wake);
  }

  bool cancelled() const { return _sink.isCancelled(); }

  // False once the listener cancelled: the producer stops.
  QCoro::Task<bool> add(SyncEvent event) {
    // A loop rather than a single wait, since the listener may have paused again by the time the
    // coroutine runs.
    while (_sink.isPaused() && !_sink.isCancelled()) {
      Completer<> resumed;
      _waiting = resumed;
      QCoro::Task<> task = resumed.task();
      co_await task;
    }
    if (_sink.isCancelled()) co_return false;
    _sink.add(std::move(event));
    co_return true;
  }
  void fail(std::exception_ptr error) { _sink.addError(std::move(error)); }
  void close() { _sink.close(); }

 private:
  void wake() {
    // The slot is emptied before completing, so a second resume or cancel finds nothing to
    // complete, and a wait that begins during complete() keeps its own completer.
    if (auto waiting = std::exchange(_waiting, std::nullopt)) waiting->complete();
  }
  StreamSink<SyncEvent> _sink;
  std::optional<Completer<>> _waiting;
};

// Stops at the first event the listener no longer takes; the events after it are dropped.
QCoro::Task<bool> addAll(Pacer& pacer, QList<SyncEvent> events) {
  for (SyncEvent& event : events) {
    if (!co_await pacer.add(std::move(event))) co_return false;
  }
  co_return true;
}

SyncEvent warningLine(QString text) {
  return SyncLog{SyncLogLevel::warning, std::move(text)};
}

// Plain pointers, owned by the caller. The struct is copied into the coroutine, so the hooks live
// as long as the drain does.
struct DrainRun {
  OutboundDrainHooks hooks;
  qint64 serverId;
  SpoolRepository* spool;
  SyncSessionTally* tally;
  const Clock* clock;
};

// Takes the pacer as a shared_ptr by value: the sink's callbacks refer to it only weakly, so this
// coroutine is what keeps it alive between suspensions.
QCoro::Task<> runDrain(std::shared_ptr<Pacer> pacer, DrainRun run) {
  QList<SpoolEntry> entries;
  std::exception_ptr queueError;
  try {
    entries = co_await run.spool->pendingSend(run.serverId);
  } catch (...) {
    // C++ forbids co_await inside a catch handler, so the error is kept here and reported after
    // it. The same pattern recurs below.
    queueError = std::current_exception();
  }
  if (queueError) {
    SyncError event{QStringLiteral("outbound queue unavailable: ") + exceptionText(queueError),
                    queueError};
    co_await pacer->add(std::move(event));
    pacer->close();
    co_return;
  }
  if (entries.isEmpty()) {
    pacer->close();
    co_return;
  }
  // Arguments of a co_await are named: GCC 12 destroys temporaries there twice.
  SyncEvent sending = SyncProgress{SyncPhase::sending};
  if (!co_await pacer->add(std::move(sending))) co_return;
  const QString missing = QStringLiteral("missing on disk");

  // `total - gone` is the number still queued, including the current entry. With three entries,
  // the first missing on disk, the second is delivered with 3 - 1 = 2; if it is deferred, `gone`
  // stays 1 and the third also gets 2.
  const int total = int(entries.size());
  int gone = 0;
  std::exception_ptr failure;
  for (const SpoolEntry& entry : entries) {
    // Cancellation is checked between entries, so an entry whose delivery has begun still gets its
    // verdict recorded.
    if (pacer->cancelled()) co_return;
    std::optional<SyncEvent> toYield;
    bool stop = false;
    try {
      if (!run.hooks.exists(entry)) {
        // A file deleted by hand was never sent: the outbox shows it as refused, not as sent.
        co_await run.spool->markQuarantined(entry.id(), missing);
        run.tally->queued.append(warningLine(QStringLiteral("outbound ") + entry.filename() +
                                             QStringLiteral(" missing on disk — quarantined")));
        ++gone;
        continue;
      }
      QString payload;
      std::exception_ptr readError;
      // A separate try for reading: a failure here costs only this entry, while one caught by the
      // outer try ends the whole drain.
      try {
        payload = run.hooks.read(entry);
      } catch (...) {
        readError = std::current_exception();
      }
      if (readError) {
        const QString text = exceptionText(readError);
        const QString diagnostics =
            QStringLiteral("unreadable ") + entry.filename() + QStringLiteral(": ") + text;
        co_await run.spool->markQuarantined(entry.id(), diagnostics);
        run.tally->queued.append(warningLine(QStringLiteral("outbound ") + entry.filename() +
                                             QStringLiteral(" unreadable — quarantined (") + text +
                                             u')'));
        ++gone;
        continue;
      }
      const SpoolDelivery delivery = co_await run.hooks.deliver(entry, payload, total - gone);
      const auto& verdict = delivery.verdict();
      if (const auto* delivered = std::get_if<SpoolDelivery::Delivered>(&verdict)) {
        // The sent mark is written before anything else happens, so the counter and the callbacks
        // below run only for entries the spool records as sent.
        const QDateTime now = run.clock->now();
        std::exception_ptr markError;
        try {
          auto marking = run.spool->markTossed(entry.id(), now);  // named for co_await
          co_await marking;
        } catch (...) {
          markError = std::current_exception();
        }
        if (markError) {
          // The server has it, the spool does not know: the entry keeps its file and whatever
          // record of a post in flight the transport wrote, so the next start treats it as
          // interrupted (looked up or held back), never as sent and never as simply queued.
          run.tally->queueLog(SyncLogLevel::error,
                              QStringLiteral("post ") + entry.filename() +
                                  QStringLiteral(" was accepted by the server but could not be "
                                                 "marked as sent (") +
                                  exceptionText(markError) +
                                  QStringLiteral(") — it is checked at the next start, not sent "
                                                 "again blindly"));
          // Caught by the outer catch, which makes it the drain's failure; the error line queued
          // above then reaches the listener before the error itself.
          std::rethrow_exception(markError);
        }
        ++run.tally->sent;
        // Runs before the verdict's own `after`. A throw from either ends the drain, but the entry
        // stays marked and counted as sent.
        if (run.hooks.afterDelivered) run.hooks.afterDelivered(entry);
        if (delivered->after) co_await delivered->after();
        ++gone;
      } else if (const auto* quarantined = std::get_if<SpoolDelivery::Quarantined>(&verdict)) {
        // A deferred verdict matches none of these branches: nothing is written, no event is
        // yielded and `gone` is unchanged.
        co_await run.spool->markQuarantined(entry.id(), quarantined->reason);
        if (quarantined->event) toYield = *quarantined->event;
        ++gone;
      } else if (const auto* stopped = std::get_if<SpoolDelivery::StopPhase>(&verdict)) {
        // What the attempt logged (the dial plan of a connection that then failed) comes
        // before the verdict that ends the phase.
        auto flushing = addAll(*pacer, run.tally->takeQueued());  // named for co_await
        if (!co_await flushing) co_return;
        toYield = stopped->event;
        stop = true;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) break;
    // Yielded only after the entry's mark is written, so a listener that cancels here cannot leave
    // a settled entry unmarked.
    if (toYield) {
      auto adding = pacer->add(std::move(*toYield));
      if (!co_await adding) co_return;
    }
    if (stop) break;
  }
  if (failure) {
    QList<SyncEvent> queued = run.tally->takeQueued();
    // The queued lines go out first because the stream ends with the error, and they explain what
    // led to it.
    if (!co_await addAll(*pacer, std::move(queued))) co_return;
    pacer->fail(failure);
  }
  // Also reached when the queue is used up; warnings collected on the way then remain in the tally
  // for a later drain or finish.
  pacer->close();
}

}  // namespace sync_session_detail
}  // namespace

using namespace sync_session_detail;

void SyncSessionTally::recordFailure(SyncFailure failure) {
  if (!_failure) _failure = std::move(failure);
}

void SyncSessionTally::queueLog(SyncLogLevel level, QString text) {
  queued.append(SyncLog{level, std::move(text)});
}

// Swaps in an empty list, so an event is handed out once even when several streams draw on the
// same tally.
QList<SyncEvent> SyncSessionTally::takeQueued() {
  return std::exchange(queued, {});
}

EventStream<SyncEvent> SyncSessionTally::drain() {
  return EventStream<SyncEvent>([this](StreamSink<SyncEvent> sink) {
    // The queue is taken when the stream is listened to, not when drain() is called, so lines
    // added in between are included.
    for (SyncEvent& event : takeQueued()) sink.add(std::move(event));
    sink.close();
  });
}

EventStream<SyncEvent> SyncSessionTally::finish(SharedJson transportData) {
  if (_finished) {
    throw StateError(
        QStringLiteral("SyncSessionTally.finish called twice — a session must yield exactly one "
                       "SyncCompleted"));
  }
  // Set at the call, not on listening: a stream that is requested but never listened to still uses
  // up the one finish.
  _finished = true;
  return EventStream<SyncEvent>([this, transportData](StreamSink<SyncEvent> sink) {
    for (SyncEvent& event : takeQueued()) sink.add(std::move(event));
    // The counts, errors and failure are read at listening time, whereas `transportData` was fixed
    // by the call.
    SyncResult result{.ok = ok,
                      .received = received,
                      .refreshed = refreshed,
                      .errors = errors,
                      .failure = _failure,
                      .transportData = transportData,
                      .sent = sent,
                      .outcomeUnknown = outcomeUnknown};
    sink.add(SyncCompleted{std::move(result), 0, std::nullopt});
    sink.close();
  });
}

// The tally is held by reference across suspensions, so it must live until this task completes.
QCoro::Task<> finishSession(SyncSessionTally& tally, SharedJson transportData,
                            StreamSink<SyncEvent> sink) {
  BufferedSubscription<SyncEvent> finish(tally.finish(std::move(transportData)));
  while (true) {
    auto taking = finish.take();
    std::optional<SyncEvent> e = co_await taking;
    if (!e) break;
    sink.add(std::move(*e));
  }
  sink.close();
}

std::optional<QString> postInFlightAs(const SpoolEntry& entry) {
  // Both conditions matter: the session id means a Message-ID only on an outbound entry that is
  // still queued.
  if (entry.direction() != SpoolDirection::outbound || entry.status() != SpoolStatus::received)
    return std::nullopt;
  return entry.sessionId();
}

QCoro::Task<> markPostInFlight(SpoolRepository& spool, SpoolEntry entry,
                               std::optional<QString> messageId) {
  // Builds a full entry from the caller's copy with only the session id changed, so the copy
  // passed in should be current: its other fields are handed to the store as well.
  SpoolEntry::Fields f = entry.fields();
  f.sessionId = std::move(messageId);
  auto writing = spool.upsert(SpoolEntry(f));  // named for co_await
  co_await writing;
}

EventStream<SyncEvent> drainOutboundSpool(OutboundDrainHooks hooks, qint64 serverId,
                                          SpoolRepository& spool, SyncSessionTally& tally,
                                          const Clock& clock) {
  DrainRun run{std::move(hooks), serverId, &spool, &tally, &clock};
  return EventStream<SyncEvent>([run](StreamSink<SyncEvent> sink) {
    auto pacer = std::make_shared<Pacer>(sink);
    // Hooked before the drain starts, so that a pause met by its first event can already be ended
    // by a resume or a cancel.
    pacer->hook();
    detach(runDrain(pacer, run), QStringLiteral("outbound spool drain"));
  });
}

}  // namespace lw
