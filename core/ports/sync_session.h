// Session helpers the IMAP and NNTP transports build their event stream with: `SyncSessionTally`
// (the lines, counts and first failure of one session, and its one `SyncCompleted`),
// `sessionStream` and `finishSession` (how a session starts and ends its stream) and
// `drainOutboundSpool` (the send loop over a server's queued outbound spool entries, each
// transport delivering one entry its own way). They sit in core because the transports may not
// include the sync library.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "core/model/sync_types.h"
#include "core/ports/repositories.h"
#include "core/ports/sync_events.h"
#include "core/runtime/async.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/shared_json.h"

namespace lw {

// The bookkeeping of one session. Not copyable: the streams it returns refer to it, so it must
// outlive them (a transport keeps it beside its session state).
class SyncSessionTally {
 public:
  SyncSessionTally() = default;
  SyncSessionTally(const SyncSessionTally&) = delete;
  SyncSessionTally& operator=(const SyncSessionTally&) = delete;

  // Events waiting to be yielded: lines that helpers and callbacks produce while the transport
  // is busy elsewhere.
  QList<SyncEvent> queued;
  // The texts that end up in SyncResult.errors.
  QStringList errors;
  qint64 received = 0;
  qint64 refreshed = 0;
  // Outbound entries marked sent by drainOutboundSpool, and those the transport quarantined
  // because the server's verdict never came (they may have been accepted).
  qint64 sent = 0;
  qint64 outcomeUnknown = 0;
  // Set by the transport when the session succeeded.
  bool ok = false;

  // Keeps the first failure recorded; later ones are ignored.
  void recordFailure(SyncFailure failure);
  const std::optional<SyncFailure>& failure() const { return _failure; }
  bool finished() const { return _finished; }

  // Appends a log line to `queued`.
  void queueLog(SyncLogLevel level, QString text);
  // The queued events in order; the queue is empty afterwards.
  QList<SyncEvent> takeQueued();

  // A stream of the events queued when it is listened to, in order; the queue is emptied.
  EventStream<SyncEvent> drain();
  // A stream of the queued events and then one SyncCompleted built from the tally (ok, counts,
  // sent and outcome-unknown posts, errors, failure and `transportData`; warning count 0, no
  // first warning). A second call fails at once, before any stream exists, with the StateError
  // "SyncSessionTally.finish called twice — a session must yield exactly one SyncCompleted".
  EventStream<SyncEvent> finish(SharedJson transportData);

 private:
  std::optional<SyncFailure> _failure;
  bool _finished = false;
};

// The event stream of one session of a transport. When the stream is listened to, `start` makes
// the session over its sink and the session's run() goes on detached under `where`, keeping the
// session alive until it ends; cancelling the stream sets the session's `cancelled` (a session
// already gone is left alone).
template <typename Session>
EventStream<SyncEvent> sessionStream(
    std::function<std::shared_ptr<Session>(StreamSink<SyncEvent>)> start, QString where) {
  return EventStream<SyncEvent>([start, where](StreamSink<SyncEvent> sink) {
    std::shared_ptr<Session> session = start(sink);
    std::weak_ptr<Session> weak = session;
    sink.onCancel([weak]() {
      if (auto s = weak.lock()) s->cancelled = true;
    });
    auto runKept = [](std::shared_ptr<Session> s) -> QCoro::Task<> { co_await s->run(); };
    detach(runKept(session), where);
  });
}

// A session's last act: adds the events of tally.finish(transportData) to `sink`, in order, and
// closes it.
QCoro::Task<> finishSession(SyncSessionTally& tally, SharedJson transportData,
                            StreamSink<SyncEvent> sink);

// The verdict of delivering one outbound entry.
class SpoolDelivery {
 public:
  // Sent; `after` runs once the entry is marked sent.
  struct Delivered {
    std::function<QCoro::Task<>()> after;
  };
  // Refused for good: the entry is quarantined with `reason`; `event` is yielded when set.
  struct Quarantined {
    QString reason;
    std::optional<SyncError> event;
  };
  // Sending is impossible for now: `event` is yielded and the rest of the queue waits for the
  // next session.
  struct StopPhase {
    SyncError event;
  };
  // A temporary refusal of this entry: it stays queued and sending goes on with the next.
  struct Deferred {};

  static SpoolDelivery delivered(std::function<QCoro::Task<>()> after = {}) {
    return SpoolDelivery(Delivered{std::move(after)});
  }
  static SpoolDelivery quarantined(QString reason, std::optional<SyncError> event = std::nullopt) {
    return SpoolDelivery(Quarantined{std::move(reason), std::move(event)});
  }
  static SpoolDelivery stopPhase(SyncError event) {
    return SpoolDelivery(StopPhase{std::move(event)});
  }
  static SpoolDelivery deferred() { return SpoolDelivery(Deferred{}); }

  using Verdict = std::variant<Delivered, Quarantined, StopPhase, Deferred>;
  const Verdict& verdict() const { return _verdict; }

 private:
  explicit SpoolDelivery(Verdict v) : _verdict(std::move(v)) {}
  Verdict _verdict;
};

// How drainOutboundSpool reaches the transport.
struct OutboundDrainHooks {
  // Delivers one entry with its payload; `stillQueued` counts the entries still queued including
  // this one. A throw ends the drain (after the tally's queued lines) with that error.
  std::function<QCoro::Task<SpoolDelivery>(SpoolEntry entry, QString payload, int stillQueued)>
      deliver;
  // Whether the entry's file is on disk.
  std::function<bool(const SpoolEntry&)> exists;
  // The entry's payload; a throw quarantines the entry as unreadable.
  std::function<QString(const SpoolEntry&)> read;
  // Run after an entry is marked sent (the transports delete the spool file there).
  std::function<void(const SpoolEntry&)> afterDelivered;
};

// A post in flight: an outbound entry handed to the server by a session that has no verdict
// yet. The record is the entry's session id, which outbound entries do not use otherwise: the
// Message-ID the post went out as. It is written just before the text goes out and cleared by a
// verdict that keeps the entry queued; a session that finds it on a queued entry knows that an
// earlier one died after handing the post over, and that the server may hold it.
//
// The Message-ID of a queued entry handed over and never settled; none for any other entry.
std::optional<QString> postInFlightAs(const SpoolEntry& entry);
// Records (or with none, clears) the post in flight; the store's write of an outbound row with
// the record waits for the disk.
QCoro::Task<> markPostInFlight(SpoolRepository& spool, SpoolEntry entry,
                               std::optional<QString> messageId);

// The send loop over the server's queued outbound entries (oldest first):
// - queue unavailable: one SyncError "outbound queue unavailable: <error>", then the end;
// - nothing queued: no event at all; otherwise SyncProgress(sending) first;
// - a file missing on disk: quarantined with "missing on disk" and a warning line "outbound
//   <name> missing on disk — quarantined" in the tally (never marked as sent);
// - an unreadable file: quarantined with "unreadable <name>: <error>" and a warning line
//   "outbound <name> unreadable — quarantined (<error>)" in the tally;
// - otherwise the verdict of `deliver`: delivered entries are marked tossed (sent) at the clock's
//   time and counted in the tally's `sent`, quarantined ones with the verdict's reason; a stop
//   yields the lines the tally queued meanwhile, then its event, and leaves the rest queued; a
//   deferred entry stays queued and is still counted in later `stillQueued` values;
// - a delivered entry whose sent mark cannot be written: an error line "post <name> was accepted
//   by the server but could not be marked as sent (<error>) — it is checked at the next start,
//   not sent again blindly" in the tally, and the stream ends with that error. The entry keeps
//   its file and the transport's record of a post in flight, so the next start treats it as
//   interrupted; it is not counted as sent and `afterDelivered` and `after` do not run.
// Each entry is marked before the next event is yielded. A failing mark, like a failing
// `deliver`, ends the stream with that error after the tally's queued lines. The tally, the
// spool repository and the clock must outlive the stream.
EventStream<SyncEvent> drainOutboundSpool(OutboundDrainHooks hooks, qint64 serverId,
                                          SpoolRepository& spool, SyncSessionTally& tally,
                                          const Clock& clock);

}  // namespace lw
