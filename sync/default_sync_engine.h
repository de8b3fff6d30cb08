// DefaultSyncEngine: runs the exchanges with servers, one lane per server.
//
// Lane states (one lane per server id, created on the first request, kept for the engine's life):
//   idle      no pending request, no drain loop.
//   queued    a pending request, the drain loop started but no session yet.
//   running   a session runs; a pending request may wait behind it (requests that arrive meanwhile
//             merge into that one pending request).
//   settling  the session is over but a consumer call that outlived its time-out is still
//             running; the lane stays busy (and the lease held by the chain) until it returns.
// Events:
//   enqueue   idle -> queued (starts the drain loop); otherwise merges into the pending request.
//   (drain)   queued -> running after one turn of the event loop, so that requests of the same
//             turn merge into the first session; running -> running with the next pending request;
//             running/settling -> idle when nothing is pending (or the engine is disposed).
//   cancel    drops the pending request; a running session ends as cancelled before its next
//             event is taken (a consumer call in progress runs to its end first).
//   dispose   refuses new requests, cancels every lane and waits for every drain loop.
// What each state may do: only `running` listens to a transport and calls the consumer with
// the session's events; `settling` calls nothing new. What is durable while `running`: the
// transport data of the newest kept checkpoint (one no consumer holds any more, so its messages
// are stored), saved into the server's SyncState as soon as a held one is released (a batch was
// stored; the session's next events are handled while it is written, and its SyncCompleted only
// once every such save has ended), else at most checkpointSaveInterval after it was kept; a
// process killed mid-session thus fetches again at most what came after the last saved
// checkpoint. What is durable when `running` is left: the whole SyncState, saved after the
// session's one SyncCompleted.
// Invariants:
//   1. A lane runs at most one session at a time.
//   2. The consumer is called for one event at a time per server, in the transport's order, and
//      never for two events of one server at once, not even after a time-out: a call waits
//      behind any earlier call that is still running.
//   3. Every event is published to the screens before the consumer sees it.
//   4. Every session that starts hands exactly one SyncCompleted to the screens and the consumer.
//   5. A server is in the busy set exactly while its lane has a drain loop or a pending request;
//      busy listeners hear of every change before enqueue or cancel returns.
//   6. At most 16 events per session wait in memory before the transport is paused (see
//      SessionEventBuffer).
#pragma once

#include <chrono>
#include <memory>

#include "core/ports/repositories.h"
#include "core/runtime/clock.h"
#include "sync/sync_engine.h"
#include "sync/transport_registry.h"

namespace lw {

class DefaultSyncEngine final : public SyncEngine {
 public:
  // Every wait of a session (each load, each consumer call, transport inactivity, the save).
  static constexpr std::chrono::milliseconds stepTimeout{480'000};
  // Cancelling the transport's stream.
  static constexpr std::chrono::milliseconds cancelTimeout{5'000};
  // The longest a kept checkpoint waits to be saved while the session runs.
  static constexpr std::chrono::milliseconds checkpointSaveInterval{1'000};

  // The repositories, the clock and the timers must outlive the engine. `factory` builds the
  // server's transport (start-up wraps the registry's in a LeaseGuardedTransport).
  DefaultSyncEngine(SyncConsumer consumer, ServerRepository& servers, SyncStateStore& states,
                    TransportFactory factory, const Clock& clock, TimerService& timers);
  ~DefaultSyncEngine() override;

  QCoro::Task<> enqueue(qint64 serverId, SyncScope scope = {},
                        SyncTrigger trigger = SyncTrigger::manual) override;
  QCoro::Task<> enqueueAll() override;
  QCoro::Task<> cancel(qint64 serverId) override;
  EventStream<BusyServers> busyServers() override;
  EventStream<ServerSyncEvent> events() override;
  QCoro::Task<> dispose() override;

  // The merge of a pending request (if any) with a new one: refresh and targets are unions by
  // group id (first occurrence wins; absent targets absorb any list); manual wins, otherwise the
  // pending trigger stays.
  struct Request {
    SyncTrigger trigger = SyncTrigger::manual;
    SyncScope scope;
  };
  static Request coalesce(const std::optional<Request>& pending, SyncTrigger trigger,
                          const SyncScope& scope);

 private:
  struct Core;
  std::shared_ptr<Core> _core;
};

}  // namespace lw
