// What screens show of exchanges, per server: the status value (running with its progress, or
// idle with the last outcome), the tracker that derives it from the engine's busy set and events
// and, while idle, from the stored SyncState, and the memo that keeps unattended exchanges from
// reporting the same outcome twice in a row. The localized texts over these values (status line,
// failure descriptions) live beside the catalogue of texts.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "core/model/sync_types.h"
#include "core/ports/sync_events.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "sync/sync_engine.h"

namespace lw {

// An exchange is running. Compared field by field.
struct SyncRunning {
  // The furthest phase a SyncProgress reported.
  SyncPhase phase = SyncPhase::connecting;
  // Messages stored so far.
  qint64 received = 0;
  // Errors and warning or error log lines so far.
  qint64 warnings = 0;
  bool operator==(const SyncRunning&) const = default;
};

// How the last exchange ended; the empty value (ok unset) means never exchanged or not loaded.
struct SyncIdle {
  std::optional<bool> ok;
  // When it ended (or, from stored state, was last attempted).
  std::optional<QDateTime> at;
  std::optional<SyncFailure> failure;
  qint64 warnings = 0;
  // Its first warning.
  std::optional<QString> detail;
  bool operator==(const SyncIdle&) const = default;

  static SyncIdle fromState(const SyncState& state);
  // A failed result without a SyncFailure gets one of kind other in the connecting phase whose
  // detail is the result's first error text ("failed" when it has none).
  static SyncIdle fromTerminal(const SyncCompleted& completed, const QDateTime& at);
};

using ServerSyncStatus = std::variant<SyncRunning, SyncIdle>;

// The status of one server.
//
// States: running (the server is busy or reported progress) and idle (the last outcome, first
// empty, then replaced by the stored state once its load finishes).
//   busy set gains the server → running (connecting, 0, 0); loses it while running → empty idle
//   and a load of the stored state. SyncProgress → running with its phase. SyncMessageStored,
//   SyncError, a warning or error SyncLog → counted while running. SyncCompleted → idle from the
//   event. reload() → built afresh (as at construction).
// Invariants:
//   I1. Every status set from an event, a busy change or a rebuild raises the generation first;
//       a stored-state load sets its result only when the generation is still the one it
//       started with, so a late load never overwrites a newer status.
// Construct it with the server id, the engine (for its busy set and events), a loader of the
// server's stored state (empty when there is no storage: the idle status then stays empty) and
// the clock that stamps outcomes. Destroying it cancels its subscriptions; a load still running
// then sets nothing.
class ServerSyncStatusTracker {
 public:
  using StateLoader = std::function<QCoro::Task<SyncState>(qint64 serverId)>;

  ServerSyncStatusTracker(qint64 serverId, SyncEngine& engine, StateLoader loadState,
                          const Clock& clock);
  ~ServerSyncStatusTracker();
  ServerSyncStatusTracker(const ServerSyncStatusTracker&) = delete;
  ServerSyncStatusTracker& operator=(const ServerSyncStatusTracker&) = delete;

  qint64 serverId() const { return _serverId; }
  const ServerSyncStatus& status() const { return _state->status; }
  // The new status after every change.
  EventStream<ServerSyncStatus> changes() const { return _state->changes.stream(); }
  // Builds the status again, as after a return to the foreground (the background worker may have
  // changed the stored state).
  void reload();

 private:
  struct State {
    ServerSyncStatus status = SyncIdle{};
    quint64 generation = 0;
    std::optional<BusyServers> busy;
    StreamController<ServerSyncStatus> changes;
  };
  void build();
  void set(ServerSyncStatus status);
  void onBusy(const BusyServers& busy);
  void onEvent(const ServerSyncEvent& event);
  void loadStored();

  qint64 _serverId;
  SyncEngine& _engine;
  StateLoader _loadState;
  const Clock& _clock;
  std::shared_ptr<State> _state = std::make_shared<State>();
  bool _building = false;
  Subscription<BusyServers> _busySub;
  Subscription<ServerSyncEvent> _eventSub;
};

// Remembers, per server, the fingerprint of its last outcome that was not a clean success, so
// that a scheduled or background exchange reports a failure or warnings only the first time that
// outcome occurs in a row and never reports a clean success; an exchange started by hand always
// reports. Kept for the life of the process.
class SyncOutcomeMemo {
 public:
  // None for a clean success; "warn|<first warning>"; "fail|<errors joined by "; ">" without a
  // SyncFailure; else "fail|<kind>|<phase>|<waiting for>", with "|<detail>" only for the kinds
  // other, remoteError, protocolViolation and storage (for the other kinds details vary between
  // tries of one and the same fault).
  static std::optional<QString> outcomeFingerprint(const SyncCompleted& completed);

  bool shouldReport(qint64 serverId, SyncTrigger trigger, const SyncCompleted& completed);

 private:
  QHash<qint64, QString> _last;
};

// What the outcome snack bar of the running program does with the engine's events: after each
// exchange it tells the views to reload shown message content when the exchange refreshed held
// messages (counted by the result or seen as SyncMessageRefreshed events), and it reports the
// outcome when the memo says it is news. Construct it with the engine's broadcast events, the
// process's memo, `refreshedContent` (bumps the counter whose change reloads shown summaries and
// bodies) and `report` (shows the notice: syncOutcomeNotice in the user's language, 8 s with
// the details action, 4 s without). The memo must outlive it; destroying it cancels its
// subscription.
class SyncOutcomeReporter {
 public:
  using Report = std::function<void(qint64 serverId, const SyncCompleted& completed)>;

  SyncOutcomeReporter(EventStream<ServerSyncEvent> events, SyncOutcomeMemo& memo,
                      std::function<void()> refreshedContent, Report report);
  ~SyncOutcomeReporter();
  SyncOutcomeReporter(const SyncOutcomeReporter&) = delete;
  SyncOutcomeReporter& operator=(const SyncOutcomeReporter&) = delete;

 private:
  void onEvent(const ServerSyncEvent& event);

  SyncOutcomeMemo& _memo;
  std::function<void()> _refreshedContent;
  Report _report;
  // Servers whose running exchange reported a refreshed message.
  QSet<qint64> _refreshSeen;
  Subscription<ServerSyncEvent> _subscription;
};

}  // namespace lw
