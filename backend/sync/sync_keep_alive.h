// The keep-alive notification of running exchanges: while the engine has busy servers, a native
// keep-alive service (where a platform has one) shows a progress notification whose text follows
// the exchanges and whose stop button ends them. This desktop has no such service
// (keepAlivePlatformProvider yields none, see sync_keep_alive_runner.h), so no controller is made
// here; the controller is complete for a platform that supplies one.
//
//   KeepAliveText       the payload of one notification (compared field by field)
//   KeepAlivePlatform   the native service: begin, update, end, and the stop button's requests
//   SyncKeepAlive       the controller over one engine: episodes, progress steps, the 1 s flush,
//                       the ordered call chain to the platform, stop requests, failure reports
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/runtime/clock.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"
#include "sync/sync_engine.h"

namespace lw {

class AppLocalizations;

// The payload of one keep-alive notification. Compared field by field.
struct KeepAliveText {
  // The busy episode it belongs to.
  int episode = 0;
  // An exchange of this episode was started by hand.
  bool userInitiated = false;
  // keepAliveTitle ("Exchanging mail…").
  QString title;
  // The progress line.
  QString text;
  // Progress steps done, always below `total`.
  int completed = 0;
  // Progress steps in all, at least 1.
  int total = 1;
  // keepAliveStop ("Stop").
  QString stopLabel;
  // notificationChannelSyncKeepAlive ("Mail exchange in progress").
  QString channelName;

  // The keys "episode", "userInitiated", "title", "text", "completed", "total", "stopLabel" and
  // "channelName".
  QVariantMap toMap() const;
  // "KeepAliveText(#3 user, Receiving…, 4/13)": " user" only when user-initiated.
  QString toString() const;

  bool operator==(const KeepAliveText&) const = default;
};
size_t qHash(const KeepAliveText& text, size_t seed = 0);

// The stop button of the notification was pressed.
struct KeepAliveStopRequest {};

// The native service has no keep-alive facility at all (its plug-in is missing): ignored.
class KeepAliveServiceMissingError : public Error {
 public:
  using Error::Error;
};

// The native service refused or failed a call: reported once per episode.
class KeepAlivePlatformError : public Error {
 public:
  using Error::Error;
};

// The native keep-alive service. A call fails with KeepAliveServiceMissingError when the service
// does not exist and with KeepAlivePlatformError when it failed; anything else is a fault.
class KeepAlivePlatform {
 public:
  virtual ~KeepAlivePlatform() = default;
  // Shows the notification of a new episode (a KeepAliveText's toMap()).
  virtual QCoro::Task<> begin(QVariantMap text) = 0;
  // Replaces its text.
  virtual QCoro::Task<> update(QVariantMap text) = 0;
  // Removes it: {"episode": <n>}.
  virtual QCoro::Task<> end(QVariantMap episode) = 0;
  // One item each time the user presses the stop button.
  virtual EventStream<KeepAliveStopRequest> stopRequests() = 0;
};

// Keeps one keep-alive notification per busy episode of an engine.
//
// States: idle (no episode) and active (an episode with its number, its servers and its last
// text sent). Events: a busy set (the engine's busyServers; the first is the current one), an
// engine event, the flush timer, a stop request, dispose().
//   busy set not empty, idle → active: the episode number grows by one, "begin" is sent.
//   busy set not empty, active: servers that left the set count as finished, new ones join the
//     episode; an update is due (dirty).
//   busy set empty, active → idle: "end" is sent with {"episode": <n>}; every counter is cleared.
//   an event while active: a manual trigger marks the episode user-initiated; SyncProgress,
//     SyncMessageStored and SyncCompleted of the episode's servers move its progress; each of
//     these makes an update due. An update due starts the flush timer (1 s) unless it runs.
//   the flush timer: when still due and active, the text is computed and sent as "update" only
//     when it differs from the last one sent.
//   a stop request while active: every server of the episode still running is cancelled.
//   dispose(), from either state: no more input is handled; an active episode is ended with
//     "end" so that its notification does not outlive the controller.
// Invariants (assertInvariants() checks them after every change):
//   I1. A flush timer runs only while an update is due in an active episode.
//   I2. Idle: no server entries, no finished servers, every counter 0, no last text.
//   I3. Active: the last text is set, and its `completed` is below its `total`.
//   I4. No server has a progress entry and is in the finished set at once; the progress and
//       stored entries have the same servers.
// Platform calls go through one chain: each waits for the one before, so they reach the platform
// in the order they were made, also after the controller is gone. A missing service is silent;
// a platform failure is written once per episode as "larkwing: sync keep-alive <call> failed:
// <error>"; any other failure is recorded as uncaught and the chain goes on.
class SyncKeepAlive {
 public:
  // The texts of the user's language at the moment of the call.
  using Texts = std::function<const AppLocalizations&()>;
  // A server's name by its id, none when unknown.
  using ServerName = std::function<std::optional<QString>(qint64 serverId)>;
  using ErrorLine = std::function<void(const QString& line)>;

  static constexpr std::chrono::milliseconds flushDelay{1000};
  // The progress steps of one server: one per phase.
  static constexpr int stepsPerServer = 6;

  // Starts listening at once. The timers must outlive the controller; `errorLine` defaults to
  // standard error.
  SyncKeepAlive(std::shared_ptr<SyncEngine> engine, Texts texts,
                std::shared_ptr<KeepAlivePlatform> platform, ServerName serverName,
                TimerService& timers, ErrorLine errorLine = {});
  // Disposes it.
  ~SyncKeepAlive();
  SyncKeepAlive(const SyncKeepAlive&) = delete;
  SyncKeepAlive& operator=(const SyncKeepAlive&) = delete;

  // Once: stops listening without waiting (see the state comment).
  void dispose();

  bool disposed() const { return _disposed; }
  bool episodeActive() const { return _active; }
  int episode() const { return _episode; }
  const std::optional<KeepAliveText>& lastSent() const { return _lastSent; }

 private:
  struct Chain;

  void onBusy(const BusyServers& busy);
  void onEvent(const ServerSyncEvent& event);
  void onStop();
  bool pinSlot(qint64 serverId);
  void markDirty();
  void flush();
  void endEpisode();
  KeepAliveText text() const;
  void call(const char* name, QVariantMap map);
  void assertInvariants() const;

  std::shared_ptr<SyncEngine> _engine;
  Texts _texts;
  ServerName _serverName;
  TimerService& _timers;
  std::shared_ptr<Chain> _chain;

  Subscription<BusyServers> _busySub;
  Subscription<ServerSyncEvent> _eventSub;
  Subscription<KeepAliveStopRequest> _stopSub;

  QSet<qint64> _busy;
  int _episode = 0;
  bool _active = false;
  bool _userInitiated = false;
  bool _dirty = false;
  bool _disposed = false;
  TimerId _flushTimer = 0;
  // Per server of the episode still tracked: 0 before any phase, else 1 + the furthest phase's
  // index; and its stored messages.
  QHash<qint64, int> _progress;
  QHash<qint64, int> _stored;
  // Servers whose exchange completed while they were still reported busy.
  QSet<qint64> _finished;
  int _serversInEpisode = 0;
  int _finishedSteps = 0;
  int _finishedStored = 0;
  std::optional<KeepAliveText> _lastSent;
};

}  // namespace lw
