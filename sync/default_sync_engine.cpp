#include "sync/default_sync_engine.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <deque>
#include <vector>

#include "core/ports/checkpoint_data.h"
#include "core/runtime/async.h"
#include "core/runtime/errors.h"
#include "core/runtime/shared_json.h"
#include "db/sql_errors.h"
#include "sync/consumer_failure.h"
#include "sync/session_event_buffer.h"

namespace lw {

// Named rather than anonymous: the engine's Core holds these types.
namespace default_sync_engine_detail {

// Tracks the consumer call of one lane that may outlive its time-out (invariant 2).
struct ConsumerGate {
  bool busy = false;
  std::vector<Completer<>> waiters;

  void settle() {
    busy = false;
    auto waiting = std::exchange(waiters, {});
    for (auto& waiter : waiting) waiter.complete();
  }
  QCoro::Task<> idle() {
    while (busy) {
      Completer<> done;
      waiters.push_back(done);
      QCoro::Task<> task = done.task();
      co_await task;
    }
  }
};

QCoro::Task<> trackConsumer(QCoro::Task<> work, std::shared_ptr<ConsumerGate> gate) {
  std::exception_ptr error;
  try {
    co_await work;
  } catch (...) {
    error = std::current_exception();
  }
  gate->settle();
  if (error) std::rethrow_exception(error);
}

QCoro::Task<bool> completes(QCoro::Task<> work) {
  co_await work;
  co_return true;
}

// Whether the wake-up came. A wait that the save interval cut short drops its one-shot unfired
// (rearm), which abandons this task behind the time-out: false then, not a failure to report.
QCoro::Task<bool> woken(QCoro::Task<> wake) {
  bool fired = true;
  try {
    co_await wake;
  } catch (const StateError&) {
    fired = false;
  }
  co_return fired;
}

// The one-shot wake-up of a session loop: a kick made while the loop is busy is remembered once.
class Wake {
 public:
  void kick() { _current.complete(); }
  // The task of the current one-shot; `rearm` installs a fresh one after it fired.
  QCoro::Task<> next() { return _current.task(); }
  void rearm() { _current = Completer<>(); }

 private:
  Completer<> _current;
};

// The words for a failed save of the sync state; a full disk is named as such, since freeing
// room there is the fix.
QString saveFailureText(const std::exception_ptr& error) {
  const QString text = exceptionText(error);
  return QStringLiteral("failed to save sync state: ") +
         (isDiskFullFailure(error)
              ? QStringLiteral("the disk that holds the mail database is full (") + text + u')'
              : text);
}

bool hasTarget(const QList<SyncTarget>& list, qint64 groupId) {
  for (const SyncTarget& t : list)
    if (t.groupId == groupId) return true;
  return false;
}

}  // namespace default_sync_engine_detail

using namespace default_sync_engine_detail;

struct DefaultSyncEngine::Core : std::enable_shared_from_this<DefaultSyncEngine::Core> {
  struct Session {
    SyncTrigger trigger = SyncTrigger::manual;
    std::optional<Subscription<SyncEvent>> subscription;
    std::shared_ptr<MailTransport> transport;
    bool cancelled = false;
    std::optional<QString> reason;
    bool idleTimedOut = false;
    std::optional<SyncPhase> phase;
    qint64 warnings = 0;
    std::optional<QString> firstWarning;
    std::optional<QString> fatal;  // the text of the FatalConsumerFailure that aborted it
    // The first failed save of the state since the last one that succeeded: the session cannot
    // end well while it is set, since what it fetched is not recorded (the next one fetches it
    // again). A later save that succeeds records the newer checkpoint, which holds what the
    // failed one would have, and clears it.
    std::optional<QString> saveFailure;
    std::optional<CheckpointData> checkpoint;  // the newest one kept; its payload is shared
    // The kept checkpoint is not saved yet; `released`: it, or one kept since the last save, came
    // out of a consumer's hold (the batch before it was stored).
    bool unsaved = false;
    bool released = false;
    std::optional<QDateTime> lastSave;  // of a checkpoint in this session
    // The saves of checkpoints under way, oldest first: the loop goes on with the next events
    // while the worker writes them (in the order they were started); they are awaited before the
    // session's SyncCompleted is handled and before the session ends.
    std::deque<QCoro::Task<>> saves;
    // Checkpoints handled but not kept yet: the first of them is still held by the consumer.
    std::deque<CheckpointData> unsettled;
    Wake wake;
    std::unique_ptr<SessionEventBuffer> queue;
    bool done = false;
    std::optional<SessionSecurityInfo> security;
    std::optional<SyncResult> result;

    void kick() { wake.kick(); }
    // Takes a checkpoint in order; keeps the newest of those no longer held (nor behind one held).
    void keep(const CheckpointData& data) {
      unsettled.push_back(data);
      settle();
    }
    void settle() {
      while (!unsettled.empty() && !unsettled.front().held()) {
        released = released || unsettled.front().wasHeld();
        checkpoint = std::move(unsettled.front());
        unsettled.pop_front();
        unsaved = true;
      }
    }
    void warn(const QString& text) {
      ++warnings;
      if (!firstWarning) firstWarning = text;
    }
  };

  struct Lane {
    std::optional<Request> pending;
    bool draining = false;
    std::vector<Completer<>> drainWaiters;
    std::shared_ptr<Session> session;
    std::shared_ptr<ConsumerGate> consumer = std::make_shared<ConsumerGate>();
  };

  Core(SyncConsumer consumer, ServerRepository& servers, SyncStateStore& states,
       TransportFactory factory, const Clock& clock, TimerService& timers)
      : consumer(std::move(consumer)),
        servers(servers),
        states(states),
        factory(std::move(factory)),
        clock(clock),
        timers(timers) {}

  SyncConsumer consumer;
  ServerRepository& servers;
  SyncStateStore& states;
  TransportFactory factory;
  const Clock& clock;
  TimerService& timers;
  StreamController<ServerSyncEvent> eventsController{Delivery::async};
  StreamController<BusyServers> busyController{Delivery::sync};
  QList<qint64> laneOrder;
  QHash<qint64, std::shared_ptr<Lane>> lanes;
  bool disposed = false;

  std::shared_ptr<Lane> laneOf(qint64 serverId) {
    auto it = lanes.find(serverId);
    if (it != lanes.end()) return *it;
    auto lane = std::make_shared<Lane>();
    lanes.insert(serverId, lane);
    laneOrder.append(serverId);
    return lane;
  }

  BusyServers busySnapshot() const {
    BusyServers out;
    for (qint64 id : laneOrder) {
      const auto& lane = lanes.value(id);
      if (lane && (lane->draining || lane->pending)) out.append(id);
    }
    return out;
  }

  void notifyBusy() {
    if (!busyController.isClosed()) busyController.add(busySnapshot());
  }

  void forward(qint64 serverId, SyncTrigger trigger, const SyncEvent& event) {
    if (!eventsController.isClosed())
      eventsController.add(ServerSyncEvent{serverId, trigger, event});
  }

  SyncEmit emitFor(qint64 serverId, SyncTrigger trigger) {
    // A copy of the controller: a consumer that outlives the engine publishes into a closed one.
    StreamController<ServerSyncEvent> controller = eventsController;
    return [controller, serverId, trigger](const SyncEvent& event) mutable {
      if (!controller.isClosed()) controller.add(ServerSyncEvent{serverId, trigger, event});
    };
  }

  void startDrain(qint64 serverId, std::shared_ptr<Lane> lane) {
    lane->draining = true;
    detach(drain(shared_from_this(), serverId, lane), QStringLiteral("sync lane"));
  }

  static QCoro::Task<> drain(std::shared_ptr<Core> self, qint64 serverId,
                             std::shared_ptr<Lane> lane) {
    std::exception_ptr error;
    try {
      // One turn of the event loop first: requests of this turn merge into the first session.
      co_await delay(self->timers, std::chrono::milliseconds(0));
      for (;;) {
        while (!self->disposed && lane->pending) {
          Request request = std::move(*lane->pending);
          lane->pending.reset();
          co_await self->runSession(serverId, lane, std::move(request));
        }
        // Invariant 2: the lane stays busy while a timed-out consumer call still runs; a
        // request made meanwhile runs after it.
        co_await lane->consumer->idle();
        if (self->disposed || !lane->pending) break;
      }
    } catch (...) {
      error = std::current_exception();
    }
    lane->draining = false;
    self->notifyBusy();
    auto waiters = std::exchange(lane->drainWaiters, {});
    for (auto& waiter : waiters) waiter.complete();
    if (error) std::rethrow_exception(error);
  }

  QCoro::Task<> waitForDrain(std::shared_ptr<Lane> lane) {
    if (!lane->draining) co_return;
    Completer<> done;
    lane->drainWaiters.push_back(done);
    QCoro::Task<> task = done.task();
    co_await task;
  }

  template <typename T>
  QCoro::Task<T> bounded(QCoro::Task<T> work) {
    return withTimeout<T>(std::move(work), stepTimeout, timers);
  }

  QCoro::Task<> runSession(qint64 serverId, std::shared_ptr<Lane> lane, Request request) {
    auto s = std::make_shared<Session>();
    s->trigger = request.trigger;
    lane->session = s;
    std::optional<SyncState> state;
    std::optional<QDateTime> start;
    std::exception_ptr failure;
    try {
      // Tasks and arguments of a co_await are named: GCC 12 destroys temporaries there twice.
      QCoro::Task<std::optional<ServerConfig>> loadingConfig = bounded(servers.getById(serverId));
      std::optional<ServerConfig> config = co_await loadingConfig;
      const std::optional<SyncState> noState;
      const std::optional<QDateTime> noStart;
      if (!config || s->cancelled) {
        if (!config) s->reason = QStringLiteral("server no longer exists");
        co_await finish(serverId, lane, s, noState, noStart);
      } else {
        QCoro::Task<SyncState> loadingState = bounded(states.load(serverId));
        state = co_await loadingState;
        if (s->cancelled) {
          co_await finish(serverId, lane, s, state, noStart);
        } else {
          start = clock.now();
          co_await exchange(serverId, lane, s, *config, request.scope, *state);
          co_await finish(serverId, lane, s, state, start);
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const QString text = QStringLiteral("sync session failed: ") + exceptionText(failure);
      forward(serverId, s->trigger, SyncError{text, failure});
      s->reason = text;
      std::exception_ptr again;
      try {
        co_await finish(serverId, lane, s, state, start);
      } catch (...) {
        again = std::current_exception();
      }
      if (again) {
        detachSession(s);
        lane->session.reset();
        std::rethrow_exception(again);
      }
    }
    detachSession(s);
    lane->session.reset();
  }

  // Listens to the transport and runs the session loop until a SyncCompleted was handled, the
  // stream ended, the session was cancelled or aborted, or the transport fell silent.
  QCoro::Task<> exchange(qint64 serverId, std::shared_ptr<Lane> lane, std::shared_ptr<Session> s,
                         const ServerConfig& config, const SyncScope& scope,
                         const SyncState& state) {
    std::weak_ptr<Session> weak = s;
    s->queue = std::make_unique<SessionEventBuffer>(
        [weak]() {
          if (auto ss = weak.lock(); ss && ss->subscription) ss->subscription->pause();
        },
        [weak]() {
          if (auto ss = weak.lock(); ss && ss->subscription) ss->subscription->resume();
        });
    s->transport = factory(config);
    EventStream<SyncEvent> stream = s->transport->sync(config, scope, state);
    s->subscription = stream.listen(
        [weak](const SyncEvent& event) {
          if (auto ss = weak.lock()) {
            ss->queue->push(event);
            ss->kick();
          }
        },
        [weak](std::exception_ptr error) {
          if (auto ss = weak.lock()) {
            const QString text = QStringLiteral("transport stream error: ") + exceptionText(error);
            ss->queue->push(SyncError{text, error});
            if (!ss->reason) ss->reason = text;
            ss->kick();
          }
        },
        [weak]() {
          if (auto ss = weak.lock()) {
            ss->done = true;
            ss->kick();
          }
        });
    // Events delivered inside listen() could not pause a subscription that did not exist yet.
    if (s->queue->paused()) s->subscription->pause();

    std::chrono::milliseconds idle{0};  // waited without an event
    while (!s->cancelled) {
      if (!s->queue->empty()) {
        idle = std::chrono::milliseconds(0);
        SyncEvent event = s->queue->take();
        const bool completion = std::holds_alternative<SyncCompleted>(event);
        if (completion) {
          QCoro::Task<> saved = savesDone(s);  // their failures count for the result
          co_await saved;
        }
        co_await handle(serverId, lane, s, std::move(event));
        if (completion || s->fatal) break;
        while (!s->saves.empty() && s->saves.front().isReady()) s->saves.pop_front();
        s->saves.push_back(saveCheckpoint(serverId, s, state, false));
        continue;
      }
      if (s->done) break;
      // A kept checkpoint that waits to be saved bounds the wait; the transport counts as idle
      // only after stepTimeout without an event.
      const std::chrono::milliseconds wait =
          s->unsaved ? std::min(checkpointSaveInterval, stepTimeout - idle) : stepTimeout - idle;
      QCoro::Task<bool> woke =
          withTimeout<bool>(woken(s->wake.next()), wait, timers, [] { return false; });
      const bool kicked = co_await woke;
      if (!kicked && idle + wait < stepTimeout) {
        idle += wait;
        s->wake.rearm();  // the timed-out wait took the one-shot's task
        QCoro::Task<> saving = saveCheckpoint(serverId, s, state, true);
        co_await saving;
        continue;
      }
      if (!kicked) {
        forward(serverId, s->trigger,
                SyncError{QStringLiteral("no transport activity for 8 min — session abandoned"),
                          nullptr});
        s->reason = QStringLiteral("transport idle for 8 min");
        s->idleTimedOut = true;
        break;
      }
      s->wake.rearm();
    }
    // Checkpoints right at the head of what is left are still saved; the rest is dropped.
    if (!s->fatal) {
      while (!s->queue->empty()) {
        const auto* checkpoint = std::get_if<SyncCheckpoint>(&s->queue->front());
        if (!checkpoint) break;
        s->keep(checkpoint->transportData);
        s->queue->take();
      }
    }
  }

  // Waits for the checkpoint saves under way.
  static QCoro::Task<> savesDone(std::shared_ptr<Session> s) {
    while (!s->saves.empty()) {
      QCoro::Task<> saving = std::move(s->saves.front());
      s->saves.pop_front();
      co_await saving;
    }
  }

  // Saves the kept checkpoint's transport data into the state loaded at the start when it is
  // not saved yet and a batch was stored since, or nothing was saved in this session yet, or
  // checkpointSaveInterval has passed since the last save, or `now` is set. A failure is
  // reported to the screens and the session goes on; unless a later save succeeds, it then ends
  // as failed, naming the first save that failed since, so that a session whose state was not
  // all kept is not taken as complete.
  QCoro::Task<> saveCheckpoint(qint64 serverId, std::shared_ptr<Session> s, const SyncState& state,
                               bool now) {
    if (!s->unsaved || !s->checkpoint || s->fatal) co_return;
    const QDateTime at = clock.now();
    if (!now && !s->released && s->lastSave &&
        s->lastSave->msecsTo(at) < checkpointSaveInterval.count())
      co_return;
    s->unsaved = false;
    s->released = false;
    s->lastSave = at;
    QCoro::Task<> saving = saveState(serverId, *s, state.copyWith(s->checkpoint->shared()));
    co_await saving;
  }

  // Saves the server's state, waiting at most stepTimeout; a failure is reported to the screens.
  QCoro::Task<> saveState(qint64 serverId, Session& s, SyncState next) {
    std::exception_ptr error;
    try {
      QCoro::Task<> saving = bounded(states.save(serverId, std::move(next)));
      co_await saving;
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) {
      s.saveFailure.reset();  // the state saved now holds what an earlier failed save held
      co_return;
    }
    const QString text = saveFailureText(error);
    if (!s.saveFailure) s.saveFailure = text;
    forward(serverId, s.trigger, SyncError{text, error});
  }

  QCoro::Task<> handle(qint64 serverId, std::shared_ptr<Lane> lane, std::shared_ptr<Session> s,
                       SyncEvent event) {
    if (const auto* established = std::get_if<SyncSessionEstablished>(&event)) {
      s->security = established->security;
    } else if (const auto* progress = std::get_if<SyncProgress>(&event)) {
      s->phase = progress->phase;
    } else if (const auto* line = std::get_if<SyncLog>(&event)) {
      if (line->level == SyncLogLevel::warning || line->level == SyncLogLevel::error)
        s->warn(line->text);
    } else if (const auto* error = std::get_if<SyncError>(&event)) {
      s->warn(error->message);
    } else if (auto* completed = std::get_if<SyncCompleted>(&event)) {
      // The event is made anew below: its result (with the transport data) moves, not copies.
      SyncResult result = std::move(completed->result);
      if (result.ok && s->saveFailure) {
        // A checkpoint could not be saved: the exchange failed, and the save is why.
        result.ok = false;
        result.errors.append(*s->saveFailure);
        result.failure = SyncFailure(SyncFailureKind::storage, phaseOf(*s), *s->saveFailure);
      }
      if (result.ok && s->security && !s->security->trustedForEcho)
        s->warn(QStringLiteral("session not password-protected — echomail quarantined"));
      s->result = result;
      event = result.ok ? SyncCompleted{std::move(result), s->warnings, s->firstWarning}
                        : SyncCompleted{std::move(result), 0, std::nullopt};
    }

    // Invariant 2: wait behind a call that outlived its time-out.
    co_await lane->consumer->idle();
    forward(serverId, s->trigger, event);

    std::optional<bool> finished;
    std::exception_ptr error;
    try {
      lane->consumer->busy = true;
      QCoro::Task<> call;
      try {
        call = consumer(serverId, event, emitFor(serverId, s->trigger));
      } catch (...) {
        lane->consumer->settle();
        throw;
      }
      QCoro::Task<bool> consumerCall =
          withTimeout<bool>(completes(trackConsumer(std::move(call), lane->consumer)), stepTimeout,
                            timers, [] { return false; });
      finished = co_await consumerCall;
    } catch (...) {
      error = std::current_exception();
    }
    if (finished && !*finished) {
      forward(
          serverId, s->trigger,
          SyncError{QStringLiteral("event consumer stalled for 8 min — winding the session down"),
                    nullptr});
      s->cancelled = true;
    } else if (error) {
      bool fatal = false;
      try {
        std::rethrow_exception(error);
      } catch (const FatalConsumerFailure&) {
        fatal = true;
      } catch (...) {}
      if (fatal) {
        const QString text = exceptionText(error);
        forward(
            serverId, s->trigger,
            SyncError{QStringLiteral("mail storage failed — aborting session: ") + text, error});
        s->fatal = text;
      } else {
        forward(serverId, s->trigger,
                SyncError{QStringLiteral("event consumer failed: ") + exceptionText(error), error});
      }
    }
    if (const auto* checkpoint = std::get_if<SyncCheckpoint>(&event); checkpoint && !s->fatal)
      s->keep(checkpoint->transportData);
    else
      s->settle();  // the consumer may have released held checkpoints meanwhile
  }

  SyncPhase phaseOf(const Session& s) const { return s.phase.value_or(SyncPhase::connecting); }

  QCoro::Task<> finish(qint64 serverId, std::shared_ptr<Lane> lane, std::shared_ptr<Session> s,
                       std::optional<SyncState> state, std::optional<QDateTime> start) {
    QCoro::Task<> saved = savesDone(s);  // also after a failed exchange
    co_await saved;
    s->settle();
    if (!s->result) {
      QString detail;
      SyncFailureKind kind = SyncFailureKind::other;
      if (s->fatal) {
        detail = QStringLiteral("mail storage failed: ") + *s->fatal;
        kind = SyncFailureKind::storage;
      } else if (s->cancelled) {
        detail = QStringLiteral("cancelled");
        kind = SyncFailureKind::cancelled;
      } else {
        detail = s->reason.value_or(QStringLiteral("session ended abnormally"));
        if (s->idleTimedOut) kind = SyncFailureKind::protocolTimeout;
      }
      SharedJson data = s->checkpoint ? s->checkpoint->shared()
                        : state       ? state->fields().transportData
                                      : SharedJson();
      SyncResult result{false, 0, 0, {detail}, SyncFailure(kind, phaseOf(*s), detail), data};
      SyncEvent synthesized = SyncCompleted{std::move(result), 0, std::nullopt};
      co_await handle(serverId, lane, s, std::move(synthesized));
    }
    if (!state) co_return;

    SyncResult& result = *s->result;
    const bool success = result.ok && !s->fatal;
    const SyncState::Fields& old = state->fields();
    SyncState::Fields f;
    f.lastSyncAt = success ? start : old.lastSyncAt;
    f.lastSyncOk = success;
    f.lastAttemptAt = start ? *start : clock.now();
    f.lastSuccessAt = success ? std::optional<QDateTime>(clock.now()) : old.lastSuccessAt;
    f.lastAuth = s->security ? std::optional<AuthMechanism>(s->security->mechanism) : old.lastAuth;
    if (!success) {
      if (result.failure) {
        f.lastFailure = result.failure;
      } else if (s->fatal) {
        f.lastFailure = SyncFailure(SyncFailureKind::storage, phaseOf(*s),
                                    QStringLiteral("mail storage failed: ") + *s->fatal);
      } else {
        f.lastFailure =
            SyncFailure(SyncFailureKind::other, phaseOf(*s),
                        result.errors.isEmpty() ? QStringLiteral("failed") : result.errors.first());
      }
    }
    if (result.ok && s->warnings > 0) f.lastWarningCount = s->warnings;
    if (result.ok) f.lastWarning = s->firstWarning;
    // The state shares the transport data of the result or of the checkpoint.
    if (success)
      f.transportData = result.transportData;
    else
      f.transportData = s->checkpoint ? s->checkpoint->shared() : old.transportData;
    if (!f.transportData.isObject()) f.transportData = SharedJson();

    QCoro::Task<> saving = saveState(serverId, *s, SyncState(std::move(f)));
    co_await saving;
  }

  // Cancels the transport's stream. Our streams cancel synchronously, so the cancel time-out
  // never has anything to wait for; errors of the source's cancel hook are recorded by the stream.
  static void detachSession(const std::shared_ptr<Session>& s) {
    if (auto subscription = std::exchange(s->subscription, std::nullopt)) subscription->cancel();
    // A loop wait still armed ends now instead of at its time-out.
    s->kick();
  }
};

DefaultSyncEngine::DefaultSyncEngine(SyncConsumer consumer, ServerRepository& servers,
                                     SyncStateStore& states, TransportFactory factory,
                                     const Clock& clock, TimerService& timers)
    : _core(std::make_shared<Core>(std::move(consumer), servers, states, std::move(factory), clock,
                                   timers)) {}

DefaultSyncEngine::~DefaultSyncEngine() {
  _core->disposed = true;
}

DefaultSyncEngine::Request DefaultSyncEngine::coalesce(const std::optional<Request>& pending,
                                                       SyncTrigger trigger,
                                                       const SyncScope& scope) {
  if (!pending) return Request{trigger, scope};
  const SyncScope& p = pending->scope;
  Request out;
  out.scope.refresh = p.refresh;
  for (const SyncTarget& t : scope.refresh)
    if (!hasTarget(p.refresh, t.groupId)) out.scope.refresh.append(t);
  if (p.targets && scope.targets) {
    QList<SyncTarget> targets = *p.targets;
    for (const SyncTarget& t : *scope.targets)
      if (!hasTarget(*p.targets, t.groupId)) targets.append(t);
    out.scope.targets = std::move(targets);
  }
  out.trigger = trigger == SyncTrigger::manual ? SyncTrigger::manual : pending->trigger;
  return out;
}

QCoro::Task<> DefaultSyncEngine::enqueue(qint64 serverId, SyncScope scope, SyncTrigger trigger) {
  auto core = _core;
  if (core->disposed) throw StateError(QStringLiteral("SyncEngine is disposed"));
  auto lane = core->laneOf(serverId);
  lane->pending = coalesce(lane->pending, trigger, scope);
  if (!lane->draining) core->startDrain(serverId, lane);
  core->notifyBusy();
  co_return;
}

QCoro::Task<> DefaultSyncEngine::enqueueAll() {
  const QList<ServerConfig> all = co_await _core->servers.getAll();
  for (const ServerConfig& server : all) {
    const SyncScope everything;
    if (server.active()) co_await enqueue(server.id(), everything, SyncTrigger::manual);
  }
}

QCoro::Task<> DefaultSyncEngine::cancel(qint64 serverId) {
  auto core = _core;
  auto it = core->lanes.find(serverId);
  if (it == core->lanes.end()) co_return;
  auto lane = *it;
  lane->pending.reset();
  if (auto s = lane->session) {
    s->cancelled = true;
    s->kick();
    if (auto subscription = std::exchange(s->subscription, std::nullopt)) subscription->cancel();
  }
  core->notifyBusy();
}

EventStream<BusyServers> DefaultSyncEngine::busyServers() {
  std::weak_ptr<Core> weak = _core;
  return EventStream<BusyServers>([weak](StreamSink<BusyServers> sink) {
    auto core = weak.lock();
    if (!core) {
      sink.close();
      return;
    }
    sink.add(core->busySnapshot());
    if (core->busyController.isClosed()) {
      sink.close();
      return;
    }
    auto sub = std::make_shared<Subscription<BusyServers>>();
    *sub = core->busyController.stream().listen([sink](const BusyServers& set) { sink.add(set); },
                                                [sink](std::exception_ptr e) { sink.addError(e); },
                                                [sink]() { sink.close(); });
    sink.onCancel([sub]() { sub->cancel(); });
  });
}

EventStream<ServerSyncEvent> DefaultSyncEngine::events() {
  return _core->eventsController.stream();
}

QCoro::Task<> DefaultSyncEngine::dispose() {
  auto core = _core;
  core->disposed = true;
  const QList<qint64> ids = core->laneOrder;
  for (qint64 id : ids) co_await cancel(id);
  for (qint64 id : ids) {
    std::shared_ptr<Core::Lane> lane = core->lanes.value(id);
    co_await core->waitForDrain(lane);
  }
  core->eventsController.close();
  core->busyController.close();
}

}  // namespace lw
