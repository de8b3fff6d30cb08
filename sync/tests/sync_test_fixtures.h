// In-memory servers and sync-state stores with switchable failures and stalls, a consumer that
// records what it sees, and a rig that wires them into a DefaultSyncEngine in virtual time.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "core/ports/repositories.h"
#include "core/runtime/async.h"
#include "sync/default_sync_engine.h"
#include "testing/fake_transport.h"
#include "testing/virtual_time.h"

namespace lw::sync_test {

using namespace std::chrono_literals;

inline const char* eventName(const SyncEvent& event) {
  static const char* names[] = {"SyncLog",
                                "SyncProgress",
                                "SyncMessageReceived",
                                "SyncFileReceived",
                                "SyncSpoolFileDone",
                                "SyncSpoolFileQuarantined",
                                "SyncUplinkProductSeen",
                                "SyncSessionEstablished",
                                "SyncError",
                                "SyncCheckpoint",
                                "SyncMessageRefreshed",
                                "SyncFlagsReceived",
                                "SyncFolderRenumbered",
                                "SyncMessageStored",
                                "SyncPurged",
                                "SyncCompleted"};
  static_assert(std::size(names) == std::variant_size_v<SyncEvent>);
  return names[event.index()];
}

// Waits until the completer is completed.
inline QCoro::Task<> waitFor(Completer<> gate) {
  QCoro::Task<> task = gate.task();
  co_await task;
}
template <typename T>
QCoro::Task<T> waitThen(Completer<> gate, T value) {
  QCoro::Task<> task = gate.task();
  co_await task;
  co_return value;
}
inline QCoro::Task<SyncState> failLoad(QString text) {
  throw StateError(text);
  co_return SyncState::neverSynced();
}

inline ServerConfig server(qint64 id, bool active = true, ServerKind kind = ServerKind::ftn) {
  ServerConfig::Fields f;
  f.id = id;
  f.name = QStringLiteral("Server ") + QString::number(id);
  f.kind = kind;
  f.active = active;
  return ServerConfig(f);
}

class FakeServers : public ServerRepository {
 public:
  QList<ServerConfig> rows;
  // When set, getById waits for it.
  std::optional<Completer<>> stallGet;

  QCoro::Task<QList<ServerConfig>> getAll() override {
    QList<ServerConfig> copy = rows;  // GCC 12 moves from a member named in co_return
    co_return copy;
  }
  QCoro::Task<std::optional<ServerConfig>> getById(qint64 id) override {
    std::optional<ServerConfig> out;
    for (const ServerConfig& s : rows)
      if (s.id() == id) out = s;
    if (stallGet) return waitThen(*stallGet, out);
    return ready(out);
  }
  EventStream<QList<ServerConfig>> watchAll() override { return {}; }
  QCoro::Task<qint64> upsert(ServerConfig config) override { co_return config.id(); }
  QCoro::Task<> setUplinkProductCode(qint64, qint64) override { co_return; }
  QCoro::Task<> remove(qint64) override { co_return; }

 private:
  static QCoro::Task<std::optional<ServerConfig>> ready(std::optional<ServerConfig> v) {
    co_return v;
  }
};

class FakeStates : public SyncStateStore {
 public:
  QHash<qint64, SyncState> stored;
  QList<qint64> saves;
  std::optional<QString> loadFails;
  std::optional<QString> saveFails;
  std::exception_ptr saveError;  // thrown by every save when set
  std::optional<Completer<>> stallLoad;
  // While set, every save waits for it before it stores (and counts in `saves`).
  std::optional<Completer<>> stallSave;

  QCoro::Task<SyncState> load(qint64 serverId) override {
    if (loadFails) return failLoad(*loadFails);
    SyncState state = stored.value(serverId, SyncState::neverSynced());
    if (stallLoad) return waitThenState(*stallLoad, state);
    return readyState(state);
  }
  QCoro::Task<> save(qint64 serverId, SyncState state) override {
    if (stallSave) {
      QCoro::Task<> gate = stallSave->task();
      co_await gate;
    }
    if (saveFails) throw StateError(*saveFails);
    if (saveError) std::rethrow_exception(saveError);
    saves.append(serverId);
    stored.insert(serverId, state);
    co_return;
  }

 private:
  static QCoro::Task<SyncState> readyState(SyncState s) { co_return s; }
  static QCoro::Task<SyncState> waitThenState(Completer<> gate, SyncState s) {
    QCoro::Task<> task = gate.task();
    co_await task;
    co_return s;
  }
};

// Everything an engine test needs, wired together.
struct EngineRig {
  testing::VirtualTime vt;
  FakeServers servers;
  FakeStates states;
  std::shared_ptr<testing::ScriptedTransport> transport =
      std::make_shared<testing::ScriptedTransport>();
  // What the consumer does with an event (default: nothing). Returns the task to await.
  std::function<QCoro::Task<>(const SyncEvent&)> behave;
  // Called with each event and the consumer's emit function before `behave`.
  std::function<void(const SyncEvent&, const SyncEmit&)> onEvent;
  // A gate a test's consumer may wait on.
  std::shared_ptr<Completer<>> stallGate;
  std::function<std::shared_ptr<MailTransport>(const ServerConfig&)> factory;
  // Per consumer call: "<server>:<event>"; calls still running are marked in `running`.
  QStringList consumed;
  std::vector<SyncEvent> consumedEvents;
  int running = 0;
  int maxRunning = 0;
  std::vector<ServerSyncEvent> seen;
  QList<BusyServers> busy;
  std::unique_ptr<DefaultSyncEngine> engine;
  Subscription<ServerSyncEvent> eventsSub;
  Subscription<BusyServers> busySub;

  EngineRig() {
    servers.rows = {server(1), server(2)};
    engine = std::make_unique<DefaultSyncEngine>(
        [this](qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
          return consume(serverId, std::move(event), std::move(emitEvent));
        },
        servers, states,
        [this](const ServerConfig& config) -> std::shared_ptr<MailTransport> {
          if (factory) return factory(config);
          return transport;
        },
        vt, vt);
    eventsSub = engine->events().listen([this](const ServerSyncEvent& e) { seen.push_back(e); });
    busySub = engine->busyServers().listen([this](const BusyServers& b) { busy.append(b); });
  }

  // Winds everything down while the rig still exists: pending timers would otherwise resume
  // coroutines during the destruction.
  ~EngineRig() {
    if (stallGate) stallGate->complete();
    if (servers.stallGet) servers.stallGet->complete();
    if (states.stallLoad) states.stallLoad->complete();
    if (states.stallSave) states.stallSave->complete();
    start(engine->dispose());
    for (int i = 0; i < 10 && vt.pendingTimers() > 0; ++i) vt.advance(600s);
    eventsSub.cancel();
    busySub.cancel();
  }

  QCoro::Task<> consume(qint64 serverId, SyncEvent event, SyncEmit emitEvent) {
    consumed.append(QString::number(serverId) + u':' + QString::fromLatin1(eventName(event)));
    consumedEvents.push_back(event);
    ++running;
    maxRunning = std::max(maxRunning, running);
    struct Done {
      int& n;
      ~Done() { --n; }
    } done{running};
    if (onEvent) onEvent(event, emitEvent);
    if (behave) {
      QCoro::Task<> task = behave(event);
      co_await task;
    }
  }

  // A task started by a test: whether it finished and how.
  struct Started {
    std::shared_ptr<bool> finished = std::make_shared<bool>(false);
    std::shared_ptr<std::exception_ptr> failure = std::make_shared<std::exception_ptr>();
    bool done() const { return *finished; }
    QString error() const { return *failure ? exceptionText(*failure) : QString(); }
  };
  template <typename T>
  static Started start(QCoro::Task<T>&& task) {
    Started started;
    detach(capture(std::move(task), started.finished, started.failure), QStringLiteral("test"));
    return started;
  }
  // Runs a task that needs no virtual time and returns whether it finished without error.
  template <typename T>
  static bool settles(QCoro::Task<T>&& task) {
    const Started started = start(std::move(task));
    return started.done() && !*started.failure;
  }
  template <typename T>
  static QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<bool> finished,
                               std::shared_ptr<std::exception_ptr> failure) {
    try {
      co_await task;
    } catch (...) {
      *failure = std::current_exception();
    }
    *finished = true;
  }

  void enqueue(qint64 serverId, SyncScope scope = {}, SyncTrigger trigger = SyncTrigger::manual) {
    EXPECT_TRUE(settles(engine->enqueue(serverId, std::move(scope), trigger)));
  }
  // Lets the zero-delay turn and posted deliveries run.
  void turn() { vt.advance(0ms); }

  // The events the screens saw of one kind, in order.
  template <typename E>
  std::vector<E> seenOf() const {
    std::vector<E> out;
    for (const auto& e : seen)
      if (const auto* v = std::get_if<E>(&e.event)) out.push_back(*v);
    return out;
  }
  template <typename E>
  std::vector<E> consumedOf() const {
    std::vector<E> out;
    for (const auto& e : consumedEvents)
      if (const auto* v = std::get_if<E>(&e)) out.push_back(*v);
    return out;
  }
  QStringList seenErrors() const {
    QStringList out;
    for (const auto& e : seenOf<SyncError>()) out.append(e.message);
    return out;
  }
};

}  // namespace lw::sync_test
