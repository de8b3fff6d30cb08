// How screens and other parts of the program ask for syncs: the `SyncEngine` interface, the
// broadcast item `ServerSyncEvent`, and the shape of the consumer an engine hands every event to.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>

#include "core/model/record_enums.h"
#include "core/ports/mail_transport.h"
#include "core/ports/sync_events.h"
#include "core/ports/sync_steps.h"
#include "core/runtime/event_stream.h"

namespace lw {

// One item of the engine's broadcast stream: an event of a session (or of its consumers) with the
// server and the trigger of the request that started the session.
struct ServerSyncEvent {
  qint64 serverId = 0;
  SyncTrigger trigger = SyncTrigger::manual;
  SyncEvent event;
};

// The servers with a running or queued sync, in the order their lanes were created.
using BusyServers = QList<qint64>;

// What stores a session's events: called for one event at a time per server, in the transport's
// order; `emitEvent` publishes an event of the consumer (a stored message, a purge, a log line)
// to the screens under the session's server and trigger. The chain of the consumer steps (the
// tosser first) has this shape.
using SyncConsumer =
    std::function<QCoro::Task<>(qint64 serverId, SyncEvent event, SyncEmit emitEvent)>;

class SyncEngine {
 public:
  virtual ~SyncEngine() = default;
  // Completes once the request is queued (merged into the server's pending request), not when it
  // has run. Fails with the StateError "SyncEngine is disposed" after dispose().
  virtual QCoro::Task<> enqueue(qint64 serverId, SyncScope scope = {},
                                SyncTrigger trigger = SyncTrigger::manual) = 0;
  // A manual sync of every active server, in repository order.
  virtual QCoro::Task<> enqueueAll() = 0;
  // Drops the server's queued request and stops its running session.
  virtual QCoro::Task<> cancel(qint64 serverId) = 0;
  // The current set first, then a fresh set after every change.
  virtual EventStream<BusyServers> busyServers() = 0;
  virtual EventStream<ServerSyncEvent> events() = 0;
  // Stops everything and waits for the lanes; afterwards enqueue fails.
  virtual QCoro::Task<> dispose() = 0;
};

}  // namespace lw
