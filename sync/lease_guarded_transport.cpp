#include "sync/lease_guarded_transport.h"

#include <QDateTime>
#include <optional>

#include "core/runtime/async.h"

namespace lw {

namespace {
namespace lease_guarded_transport_detail {

QString clockText(const QDateTime& at) {
  return at.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// " started <hh:mm:ss>" for an engine owner whose start time it carries; nothing for any other.
QString startedSuffix(const QString& owner) {
  const std::optional<EngineOwnerParts> parts = SyncStatusDb::parseEngineOwner(owner);
  if (!parts) return {};
  return QStringLiteral(" started ") +
         clockText(QDateTime::fromMSecsSinceEpoch(parts->openedMicros / 1000, Qt::LocalTime));
}

// The renewal of one session's lease: a periodic timer that renews the lease until a tick finds
// it gone. Kept apart from the session and holding only what a renewal needs, so that a finished
// session (its subscriptions and whatever their queues kept) is freed when its streams are over
// rather than at the next tick, up to five minutes later.
struct LeaseRenewal {
  SyncStatusDb db;
  QString key;
  QString owner;
  TimerService* timers = nullptr;
  TimerId timer = 0;

  LeaseRenewal(SyncStatusDb db, QString key, QString owner, TimerService* timers)
      : db(std::move(db)), key(std::move(key)), owner(std::move(owner)), timers(timers) {}

  static void start(const std::shared_ptr<LeaseRenewal>& renewal) {
    // After a SyncCompleted the consumer chain releases the lease, and the next tick stops.
    renewal->timer =
        renewal->timers->startPeriodic(LeaseGuardedTransport::renewInterval, [renewal]() {
          auto self = renewal;
          bool held = true;
          try {
            held = self->db.renewLease(self->key, self->owner);
          } catch (...) {
            // A busy status database: the next tick tries again, well before the lease runs out.
          }
          if (!held) self->stop();
        });
  }
  void stop() {
    if (timer) timers->cancel(std::exchange(timer, 0));
  }
};

// One listen of the guarded stream.
struct GuardedSession {
  std::shared_ptr<LeaseRenewal> renewal;
  bool completed = false;
  bool released = false;
  std::optional<Subscription<SyncEvent>> inner;

  explicit GuardedSession(std::shared_ptr<LeaseRenewal> renewal) : renewal(std::move(renewal)) {}

  // Invariant 3.
  void releaseUnlessCompleted() {
    if (completed || released) return;
    released = true;
    renewal->stop();
    try {
      renewal->db.releaseLease(renewal->key, renewal->owner);
    } catch (...) {
      reportUncaught(QStringLiteral("sync lease release"), std::current_exception());
    }
  }
};

}  // namespace lease_guarded_transport_detail
}  // namespace

using namespace lease_guarded_transport_detail;

LeaseGuardedTransport::LeaseGuardedTransport(std::shared_ptr<MailTransport> inner, SyncStatusDb db,
                                             QString owner, TimerService& timers)
    : _inner(std::move(inner)), _db(std::move(db)), _owner(std::move(owner)), _timers(&timers) {}

QString LeaseGuardedTransport::leaseKey(qint64 serverId) {
  return QStringLiteral("server_") + QString::number(serverId);
}

QString LeaseGuardedTransport::describeOwner(const QString& owner) {
  if (owner.startsWith(u"app-"))
    return QStringLiteral("another Larkwing process") + startedSuffix(owner);
  if (owner.startsWith(u"bg-"))
    return QStringLiteral("the background sync worker") + startedSuffix(owner);
  if (owner.startsWith(u"uuepost-")) return QStringLiteral("a multi-part post in progress");
  if (owner.startsWith(u"purge-now-")) return QStringLiteral("a purge in progress");
  if (owner.startsWith(u"ui-empty-special-") || owner.startsWith(u"ui-group-delete-"))
    return QStringLiteral("a group delete in progress");
  return QStringLiteral("another operation (") + owner + u')';
}

EventStream<SyncEvent> LeaseGuardedTransport::sync(ServerConfig config, SyncScope scope,
                                                   SyncState state) {
  auto inner = _inner;
  SyncStatusDb db = _db;
  QString owner = _owner;
  TimerService* timers = _timers;
  return EventStream<SyncEvent>([=](StreamSink<SyncEvent> sink) {
    const QString key = leaseKey(config.id());
    LeaseAcquire acquire;
    try {
      acquire = SyncStatusDb(db).acquireLease(key, owner);
    } catch (...) {
      sink.addError(std::current_exception());
      sink.close();
      return;
    }
    if (!acquire.taken()) {
      const QString who = describeOwner(*acquire.owner);
      const QString until = clockText(*acquire.expiresAt);
      sink.add(SyncLog{SyncLogLevel::warning,
                       QStringLiteral("this server's sync lease is held by ") + who +
                           QStringLiteral(" (") + *acquire.owner + QStringLiteral("), expires ") +
                           until + QStringLiteral("; skipping")});
      SyncResult result{
          false,
          0,
          0,
          {QStringLiteral("sync lease held by ") + who + QStringLiteral(" until ") + until},
          std::nullopt,
          Json::object()};
      sink.add(SyncCompleted{std::move(result), 0, std::nullopt});
      sink.close();
      return;
    }

    auto renewal = std::make_shared<LeaseRenewal>(db, key, owner, timers);
    LeaseRenewal::start(renewal);
    auto session = std::make_shared<GuardedSession>(std::move(renewal));
    std::weak_ptr<GuardedSession> weak = session;
    sink.onCancel([session]() {
      if (session->inner) session->inner->cancel();
      session->releaseUnlessCompleted();
    });
    sink.onPause([weak]() {
      if (auto s = weak.lock(); s && s->inner) s->inner->pause();
    });
    sink.onResume([weak]() {
      if (auto s = weak.lock(); s && s->inner) s->inner->resume();
    });
    session->inner = inner->sync(config, scope, state)
                         .listen(
                             [sink, session](const SyncEvent& event) {
                               if (std::holds_alternative<SyncCompleted>(event))
                                 session->completed = true;
                               sink.add(event);
                             },
                             [sink, session](std::exception_ptr error) {
                               session->releaseUnlessCompleted();
                               sink.addError(error);
                             },
                             [sink, session]() {
                               session->releaseUnlessCompleted();
                               sink.close();
                             });
  });
}

}  // namespace lw
