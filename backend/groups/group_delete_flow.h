// Deleting groups from this device under the server's lease: the question asked first, the
// deletion in chunks of 20 groups (each chunk under a lease of its own, so that an exchange can
// start between chunks and the next chunk then stops), the optional unsubscribe request queued
// before the first deletion, and the outcome text.
//
//   groupDeleteQuestion       title, body and confirm label of the question
//   GroupDeleteServices       what the deletion uses, read from the providers before it waits
//   runGroupDeletion          deletes, shows its messages through a callback, reports
//   groupDeleteOutcome        the text of the report after a run
//   GroupDeleteReport         what was deleted, what failed, whether it was queued or busy
//
// The widget side (confirmDeleteGroups, deleteGroupsConfirmed) is in
// app/screens/groups/group_delete_dialogs.h.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "backend/settings/launch_target.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;
class ComposeService;
class GroupRepository;
class PrefsStore;
class ProviderContainer;

// The result of a deletion. Compared field by field.
struct GroupDeleteReport {
  struct Failure {
    QString name;
    QString error;
    bool operator==(const Failure&) const = default;
  };

  // The names of the deleted groups, in the order of deletion.
  QStringList deleted;
  // The groups whose deletion failed, with the error text, in the order they failed.
  QList<Failure> failures;
  // The unsubscribe request was spooled.
  bool unsubscribeQueued = false;
  // A chunk was skipped because another operation held the server's lease.
  bool syncBusy = false;

  bool anyFailure() const { return !failures.isEmpty() || syncBusy; }
  // The error recorded for the group, or none.
  std::optional<QString> failureOf(const QString& name) const;

  bool operator==(const GroupDeleteReport&) const = default;
};

// Groups per chunk, and the owner prefix of the chunks' leases.
inline constexpr int kGroupDeleteChunk = 20;
inline constexpr const char* kGroupDeleteLeaseOwner = "ui-group-delete";

struct GroupDeleteQuestion {
  QString title;
  QString body;
  QString confirmLabel;
};

// The question before deleting the named groups: the unsubscribe title when `unsubscribeFirst`;
// the body for one or for several names (joined by ", "), then after an empty line the
// unsubscribe note, or the note that no unsubscribe is sent when the server `canAreafix`.
GroupDeleteQuestion groupDeleteQuestion(const AppLocalizations& texts, const QStringList& names,
                                        bool canAreafix, bool unsubscribeFirst);

// Runs `action` under the lease "server_<serverId>" with an owner "<prefix>-<n>", or calls
// `onBusy` and runs nothing when another owner holds it (leaseGuardedActionWith).
using GroupDeleteLeaseRunner =
    std::function<QCoro::Task<>(std::function<QCoro::Task<>()> action, std::function<void()> onBusy,
                                QString ownerPrefix, qint64 serverId)>;

struct GroupDeleteServices {
  std::shared_ptr<GroupRepository> groups;
  std::shared_ptr<PrefsStore> prefs;
  // Drops a group's marks from the server's transport state; may be empty.
  std::function<QCoro::Task<>(qint64 serverId, QString groupName)> forgetSyncState;
  // Needed only to unsubscribe first; may be null.
  std::shared_ptr<ComposeService> compose;
  // Asks for an exchange of the server when the settings send at once (sendQueuedNow).
  std::function<void(qint64 serverId)> sendQueuedNow;
  // The launch target when the deletion starts, and how it is cleared.
  std::optional<LaunchTarget> launchTarget;
  std::function<void(std::optional<LaunchTarget>)> setLaunchTarget;
  GroupDeleteLeaseRunner underLease;
};

// Reads every service of the deletion from the scope's providers: storage, settings store,
// forget function, compose service (only when `unsubscribeFirst`), sync engine, launch target
// and its notifier, and the status database for the leases (no database: no lease).
GroupDeleteServices groupDeleteServicesOf(ProviderContainer& scope, bool unsubscribeFirst);

struct GroupDeleteOptions {
  // Show the outcome text at the end (the busy and areafix messages show regardless).
  bool showResult = true;
  // Queue one areafix request unsubscribing every group of the call before deleting.
  bool unsubscribeFirst = false;
};

// Deletes the groups, which all belong to the server of the first one, in chunks of 20 under
// the server's lease. A held lease shows the busy text and ends the run (groups deleted in
// earlier chunks stay deleted). With `unsubscribeFirst` the first chunk queues the unsubscribe
// request for all the groups before it deletes anything; when that fails (or there is no compose
// service) it shows "Areafix failed: …", deletes nothing and shows no outcome. For each group:
// the group with its messages and drafts, its three reading positions, the launch target when it
// is this group, and its sync marks (an error there is ignored); an error of the other steps is
// recorded for the group and the next one follows. A group already gone counts as deleted.
QCoro::Task<GroupDeleteReport> runGroupDeletion(GroupDeleteServices services,
                                                const AppLocalizations& texts, QList<Group> groups,
                                                GroupDeleteOptions options,
                                                std::function<void(const QString&)> show);

// The outcome of a run over `requested` groups (`oneName` the group's name for a single one):
// "{name} deleted" (with "— unsubscribe queued"), "{count} echo areas deleted", the error of
// a single group, or "{deleted} deleted, {notDeleted} not deleted: {reason}" with the first error
// or the busy text as the reason.
QString groupDeleteOutcome(const AppLocalizations& texts, const GroupDeleteReport& report,
                           int requested, const QString& oneName);

}  // namespace lw
