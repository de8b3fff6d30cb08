// New-mail notifications: which groups of a finished exchange the user wants to hear about (the
// netmail area unless switched off, echo areas switched on, and mail addressed to the user when
// the server's Personal group is switched on), the collector of the running program's stored
// messages, the sink through which a notification reaches the desktop, and NewMailNotifier, which
// ties them to the engine's events.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/runtime/event_stream.h"
#include "sync/sync_engine.h"

namespace lw {

// One SyncMessageStored: the group the message was filed in and the name it is addressed to.
struct StoredMessageEntry {
  qint64 groupId = 0;
  QString toName;
  bool operator==(const StoredMessageEntry&) const = default;
};

// A group and how many new messages the notification names for it.
struct NotifyEntry {
  qint64 count = 0;
  Group group;
};

// The standard order of groups (the group tree's): true when `a` goes before `b`.
using GroupOrder = std::function<bool(const Group& a, const Group& b)>;

// The groups to notify about, in `order`. A group counts a message directly when its own choice
// is on, or, without a choice, when it is the netmail area. Otherwise a message in an echo area
// addressed to the server's user name (ASCII letter case ignored) counts for the server's
// "Personal" group when that group is switched on. Groups of other kinds (bad mail, dupes, …),
// missing groups and missing servers count nothing; a failing lookup fails the whole selection.
QCoro::Task<QList<NotifyEntry>> selectNotifyGroups(GroupRepository& groups,
                                                   ServerRepository& servers,
                                                   QList<StoredMessageEntry> stored,
                                                   GroupOrder order);

qint64 totalNotifyCount(const QList<NotifyEntry>& entries);

// Collects the stored messages of each server's running exchange in the running program.
// Exchanges of the background worker are ignored (the worker notifies by itself).
class ForegroundNewMailCollector {
 public:
  // The server's entries when the event ends an exchange that stored messages (whatever its
  // outcome), else none.
  std::optional<QList<StoredMessageEntry>> add(const ServerSyncEvent& event);

 private:
  QHash<qint64, QList<StoredMessageEntry>> _pending;
};

// A desktop notification as the sink shows it.
struct DesktopNotification {
  QString title;
  QString body;
  // The label of the notification's default action ("Open"), empty for none.
  QString defaultAction;
  bool operator==(const DesktopNotification&) const = default;
};

// Where notifications go: the desktop's notification service, or a fallback such as a tray icon.
class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  // Whether the sink can show a notification now.
  virtual bool available() const = 0;
  // Shows it without waiting; a failure is the sink's own business and never thrown.
  virtual void show(const DesktopNotification& notification) = 0;
};

// The first available of several sinks (the desktop service, then the tray icon); shows nothing
// when none is available. The sinks must outlive it.
class FirstAvailableNotificationSink final : public NotificationSink {
 public:
  explicit FirstAvailableNotificationSink(QList<NotificationSink*> sinks);
  bool available() const override;
  void show(const DesktopNotification& notification) override;

 private:
  QList<NotificationSink*> _sinks;
};

// Raises one notification per exchange of the running program that stored mail the user wants
// to hear about. Construct it with the engine's broadcast events, the group and server
// repositories of the storage, the standard group order, a reader of "notifications_enabled"
// (read at each finished exchange; on only when stored as on) and `present`, which turns the
// selection into texts in the user's language and shows them (the backend's glue). The
// repositories must outlive it; destroying it cancels its subscription and a selection still
// running then presents nothing.
class NewMailNotifier {
 public:
  using Present = std::function<void(const QList<NotifyEntry>&)>;

  NewMailNotifier(EventStream<ServerSyncEvent> events, GroupRepository& groups,
                  ServerRepository& servers, GroupOrder order,
                  std::function<bool()> notificationsEnabled, Present present);
  ~NewMailNotifier();
  NewMailNotifier(const NewMailNotifier&) = delete;
  NewMailNotifier& operator=(const NewMailNotifier&) = delete;

 private:
  void onEvent(const ServerSyncEvent& event);
  QCoro::Task<> notify(QList<StoredMessageEntry> stored, std::weak_ptr<bool> alive);

  GroupRepository& _groups;
  ServerRepository& _servers;
  GroupOrder _order;
  std::function<bool()> _enabled;
  Present _present;
  ForegroundNewMailCollector _collector;
  Subscription<ServerSyncEvent> _subscription;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lw
