/*
 * Turns the events of a sync session into one presented list of groups with their message counts.
 * Each event passes through the collector, which gathers stored messages per server until
 * SyncCompleted hands them over as one batch. The batch then goes through the asynchronous group
 * selection, and the result is presented only if the notifier still exists by then. The sink class
 * is separate from that path and passes a finished notification to the first sink that can show
 * it.
 */
#include "sync/new_mail_notifier.h"

#include <QHash>
#include <algorithm>

#include "core/runtime/async.h"

namespace lw {

namespace {
namespace new_mail_notifier_detail {

const QString kPersonalGroupName = QStringLiteral("Personal");

// Shifts only A to Z, by 32: "K" (75) becomes "k" (107), while letters such as "Ä" stay as they
// are, so those must match exactly.
QString asciiLower(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  return out;
}

// Per server: its Personal group when switched on, and the user name it wants (lower-cased).
struct PersonalTarget {
  // Stays empty unless the server has a user name and its Personal group exists, has the kind
  // personal and is explicitly switched on.
  std::optional<Group> personal;
  QString wanted;
};

}  // namespace new_mail_notifier_detail
}  // namespace

using namespace new_mail_notifier_detail;

QCoro::Task<QList<NotifyEntry>> selectNotifyGroups(GroupRepository& groups,
                                                   ServerRepository& servers,
                                                   QList<StoredMessageEntry> stored,
                                                   GroupOrder order) {
  // Both caches live for this one call. A missing group is cached as an empty optional, so it is
  // looked up once and not for each of its messages.
  QHash<qint64, std::optional<Group>> groupCache;
  QHash<qint64, PersonalTarget> personalCache;
  // Counts by group id, with the groups in the order they first counted.
  QList<NotifyEntry> direct;
  QList<NotifyEntry> personal;
  // Messages for the groups 7, 9 and 7 give two entries: group 7 with count 2, then group 9 with
  // count 1.
  auto bump = [](QList<NotifyEntry>& list, const Group& group) {
    for (NotifyEntry& e : list) {
      if (e.group.id() == group.id()) {
        ++e.count;
        return;
      }
    }
    list.append(NotifyEntry{1, group});
  };

  for (const StoredMessageEntry& entry : stored) {
    if (!groupCache.contains(entry.groupId)) {
      const qint64 id = entry.groupId;
      std::optional<Group> loaded = co_await groups.getById(id);
      groupCache.insert(id, std::move(loaded));
    }
    // The reference stays valid across the co_awaits below because groupCache is not changed again
    // before the next message.
    const std::optional<Group>& group = groupCache[entry.groupId];
    if (!group) continue;
    if (group->kind() != GroupKind::echo && group->kind() != GroupKind::netmail) continue;
    const bool notifiesDirectly =
        group->notifyOverride() ? *group->notifyOverride() : group->kind() == GroupKind::netmail;
    if (notifiesDirectly) {
      bump(direct, *group);
      continue;
    }
    // A netmail group that was switched off ends here, so its messages do not reach the Personal
    // group either.
    if (group->kind() != GroupKind::echo || entry.toName.isEmpty()) continue;
    const qint64 serverId = group->serverId();
    if (!personalCache.contains(serverId)) {
      PersonalTarget target;
      std::optional<ServerConfig> server = co_await servers.getById(serverId);
      target.wanted = server ? asciiLower(server->userName()) : QString();
      if (!target.wanted.isEmpty()) {
        QString name = kPersonalGroupName;  // named for co_await
        std::optional<Group> found = co_await groups.getByName(serverId, name);
        // An unset override compares unequal to true, so unlike netmail the Personal group is off
        // by default.
        if (found && found->kind() == GroupKind::personal && found->notifyOverride() == true)
          target.personal = std::move(found);
      }
      // Inserted even when no Personal group qualifies, which spares further lookups for that
      // server.
      personalCache.insert(serverId, std::move(target));
    }
    const PersonalTarget& target = personalCache[serverId];
    if (target.personal && asciiLower(entry.toName) == target.wanted)
      bump(personal, *target.personal);
  }

  QList<NotifyEntry> out = direct + personal;
  // The sort is stable: groups that `order` ranks equal keep the direct ones before the Personal
  // ones. Without an order the list stays in that sequence.
  if (order) {
    std::stable_sort(out.begin(), out.end(), [&](const NotifyEntry& a, const NotifyEntry& b) {
      return order(a.group, b.group);
    });
  }
  co_return out;
}

qint64 totalNotifyCount(const QList<NotifyEntry>& entries) {
  qint64 total = 0;
  for (const NotifyEntry& e : entries) total += e.count;
  return total;
}

std::optional<QList<StoredMessageEntry>> ForegroundNewMailCollector::add(
    const ServerSyncEvent& event) {
  // Must come before _pending is touched, or the end of a background exchange would take the
  // entries of a foreground one on the same server.
  if (event.trigger == SyncTrigger::background) return std::nullopt;
  if (const auto* stored = std::get_if<SyncMessageStored>(&event.event)) {
    _pending[event.serverId].append(StoredMessageEntry{stored->groupId, stored->toName});
    return std::nullopt;
  }
  if (std::holds_alternative<SyncCompleted>(event.event)) {
    // take() also removes the entries, so the server's next exchange starts from nothing.
    QList<StoredMessageEntry> entries = _pending.take(event.serverId);
    if (entries.isEmpty()) return std::nullopt;
    return entries;
  }
  return std::nullopt;
}

FirstAvailableNotificationSink::FirstAvailableNotificationSink(QList<NotificationSink*> sinks)
    : _sinks(std::move(sinks)) {}

bool FirstAvailableNotificationSink::available() const {
  return std::any_of(_sinks.cbegin(), _sinks.cend(),
                     [](const NotificationSink* s) { return s && s->available(); });
}

void FirstAvailableNotificationSink::show(const DesktopNotification& notification) {
  for (NotificationSink* sink : _sinks) {
    if (sink && sink->available()) {
      sink->show(notification);
      return;
    }
  }
}

NewMailNotifier::NewMailNotifier(EventStream<ServerSyncEvent> events, GroupRepository& groups,
                                 ServerRepository& servers, GroupOrder order,
                                 std::function<bool()> notificationsEnabled, Present present)
    : _groups(groups),
      _servers(servers),
      _order(std::move(order)),
      _enabled(std::move(notificationsEnabled)),
      _present(std::move(present)) {
  // Subscribed last, when all members that onEvent uses are set.
  _subscription = events.listen([this](const ServerSyncEvent& e) { onEvent(e); });
}

NewMailNotifier::~NewMailNotifier() {
  // Cancelling first keeps new selections from starting; the flag then stops those already waiting
  // in notify().
  _subscription.cancel();
  *_alive = false;
}

void NewMailNotifier::onEvent(const ServerSyncEvent& event) {
  std::optional<QList<StoredMessageEntry>> stored = _collector.add(event);
  if (!stored) return;
  // The batch has already left the collector here, so mail that arrives while notifications are
  // off is dropped and does not turn up in a later one.
  if (!_enabled || !_enabled()) return;
  detach(notify(std::move(*stored), _alive), QStringLiteral("new-mail notification"));
}

QCoro::Task<> NewMailNotifier::notify(QList<StoredMessageEntry> stored, std::weak_ptr<bool> alive) {
  GroupOrder order = _order;  // named for co_await
  auto task = selectNotifyGroups(_groups, _servers, std::move(stored), std::move(order));
  QList<NotifyEntry> selection = co_await task;
  // Until this check passes, no member may be touched after the co_await, since the notifier may
  // be destroyed while the selection runs.
  auto keep = alive.lock();
  if (!keep || !*keep) co_return;  // the notifier went away meanwhile
  if (!selection.isEmpty() && _present) _present(selection);
}

}  // namespace lw
