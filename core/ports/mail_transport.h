// The transport contract: what one session covers (`SyncScope` of `SyncTarget`s) and the one
// operation every transport (FTN, IMAP, NNTP) implements, `MailTransport::sync`. Also the base of
// the transports that remember per-group state in their transport data.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/model/record_enums.h"
#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/ports/sync_events.h"
#include "core/runtime/event_stream.h"
#include "core/runtime/json.h"

namespace lw {

// One group named in a request. Two targets are the same request when their group ids are equal.
struct SyncTarget {
  qint64 groupId = 0;
  QString name;
  // echo or netmail.
  GroupKind kind = GroupKind::echo;
  bool operator==(const SyncTarget&) const = default;
};

// What one session covers. Absent `targets`: every group of the server; a list names the groups
// (an empty list: none of them). `refresh` names groups whose held messages are fetched again, in
// addition to the targets. The default scope covers everything and refreshes nothing.
struct SyncScope {
  std::optional<QList<SyncTarget>> targets;
  QList<SyncTarget> refresh;

  // A refresh of one group only.
  static SyncScope refreshOnly(SyncTarget target) {
    return SyncScope{QList<SyncTarget>{}, {target}};
  }

  // Whether some refresh target matches: for no area (netmail) any netmail target; for an area
  // any other target whose name equals it after both are upper-cased.
  bool refreshesArea(const std::optional<QString>& area) const;

  bool operator==(const SyncScope&) const = default;
};

// One exchange with a server. The stream is single-subscription and lazy: nothing happens until
// it is listened to, and cancelling the subscription ends the session. It reports every step as
// an event, in order, and ends with exactly one `SyncCompleted`; a failure is reported by events
// (`SyncError`, `SyncLog`, a `SyncCompleted` carrying a `SyncFailure`), not as a stream error.
class MailTransport {
 public:
  virtual ~MailTransport() = default;
  virtual EventStream<SyncEvent> sync(ServerConfig config, SyncScope scope, SyncState state) = 0;
};

// A transport that remembers state per group under some keys of its transport data.
class GroupStateForgetter : public MailTransport {
 public:
  // New transport data in which nothing is remembered about that group any more.
  virtual Json forgetGroup(const Json& transportData, const QString& groupName) const = 0;
};

// New transport data with the same keys in the same order; under each of `keys` whose value is
// an object, the entry named exactly (case-sensitively) `groupName` is left out. Every other value
// is taken over unchanged; missing keys and values that are no object are ignored. A non-object
// `transportData` is returned unchanged.
Json forgetGroupInMaps(const Json& transportData, const QString& groupName,
                       const QStringList& keys);

}  // namespace lw
