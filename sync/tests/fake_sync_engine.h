// A sync engine that runs nothing: it records the requests it is given and lets a test publish
// events and busy sets as a real engine would broadcast them.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <utility>

#include "core/runtime/errors.h"
#include "sync/sync_engine.h"

namespace lw::sync_test {

// Stands in for a running engine in tests of code that depends on SyncEngine. Calls to enqueue and
// cancel end up in public lists for the test to inspect, while publish and setBusy send values the
// other way, through two stream controllers, to whoever listens. The busy set is also remembered,
// so a late listener starts from the present state. Setting refuse makes enqueue fail instead of
// recording the request.
class FakeSyncEngine final : public SyncEngine {
 public:
  struct Request {
    qint64 serverId = 0;
    SyncTrigger trigger = SyncTrigger::manual;
    bool operator==(const Request&) const = default;
  };

  QList<Request> requests;
  QList<qint64> cancelled;
  bool refuse = false;

  // The scope is dropped, so requests cannot show which scope was asked for. Being a coroutine, it
  // stores the refusal in the task, and the caller meets it on co_await, not at the call.
  QCoro::Task<> enqueue(qint64 serverId, SyncScope scope, SyncTrigger trigger) override {
    if (refuse) throw StateError(QStringLiteral("SyncEngine is disposed"));
    requests.append(Request{serverId, trigger});
    co_return;
  }
  QCoro::Task<> enqueueAll() override { co_return; }
  QCoro::Task<> cancel(qint64 serverId) override {
    cancelled.append(serverId);
    co_return;
  }
  EventStream<BusyServers> busyServers() override {
    BusyServers* current = &_busyNow;
    auto stream = _busy.stream();
    // A listener gets the current set first and later changes after it, because the add precedes
    // the listen. The set is read through a pointer into this object, so the engine must outlive
    // the streams it hands out.
    return EventStream<BusyServers>([current, stream](StreamSink<BusyServers> sink) {
      sink.add(*current);
      auto sub = std::make_shared<Subscription<BusyServers>>();
      *sub = stream.listen([sink](const BusyServers& b) { sink.add(b); });
      sink.onCancel([sub]() { sub->cancel(); });
    });
  }
  EventStream<ServerSyncEvent> events() override { return _events.stream(); }
  QCoro::Task<> dispose() override { co_return; }

  void publish(qint64 serverId, SyncTrigger trigger, SyncEvent event) {
    _events.add(ServerSyncEvent{serverId, trigger, std::move(event)});
  }
  void setBusy(BusyServers busy) {
    // Stored before the broadcast, so a listener that subscribes while it runs already starts from
    // the new set.
    _busyNow = busy;
    _busy.add(busy);
  }
  bool hasEventListener() const { return _events.hasListener(); }

 private:
  StreamController<ServerSyncEvent> _events;
  StreamController<BusyServers> _busy;
  BusyServers _busyNow;
};

inline SyncCompleted completedOk(qint64 received = 0, qint64 refreshed = 0, qint64 warnings = 0,
                                 std::optional<QString> firstWarning = std::nullopt) {
  SyncCompleted c;
  c.result.ok = true;
  c.result.received = received;
  c.result.refreshed = refreshed;
  c.warningCount = warnings;
  c.firstWarning = std::move(firstWarning);
  return c;
}

inline SyncCompleted completedFailed(QStringList errors,
                                     std::optional<SyncFailure> failure = std::nullopt) {
  SyncCompleted c;
  c.result.ok = false;
  c.result.errors = std::move(errors);
  c.result.failure = std::move(failure);
  return c;
}

}  // namespace lw::sync_test
