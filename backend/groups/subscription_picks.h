// The subscriptions screen without a window: the resolved catalogue with each entry's local
// group and first and current tick, the entries a filter shows, the changes the ticks make, and
// the outcome texts of an apply.
//
//   localGroupsByKey       the server's groups by upper-cased name (the first of a spelling)
//   resolvePicks           learns the descriptions, finds the local groups, sets the first ticks
//   SubscriptionPicks      reserved, hasWork, visible (filter), plan, status label, tree
//   subscriptionOutcome    "Areafix queued: +1 / -0", "2 added, 1 removed", ...
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "backend/groups/echo_tree.h"
#include "backend/groups/subscription_source.h"

namespace lw {

class AppLocalizations;
class GroupRepository;

QHash<QString, Group> localGroupsByKey(const QList<Group>& groups);

struct SubscriptionPlan {
  QStringList subscribe;
  QStringList unsubscribe;
  QStringList create;
  QList<Group> deletable;  // local groups of entries unticked now
  bool isEmpty() const {
    return subscribe.isEmpty() && unsubscribe.isEmpty() && create.isEmpty() && deletable.isEmpty();
  }
};

class SubscriptionPicks {
 public:
  ServerKind kind = ServerKind::ftn;
  SubscriptionCatalogue catalogue;
  // Entry key -> the server's group of that name; absent when there is none.
  QHash<QString, Group> groups;
  QHash<QString, bool> initial;
  QHash<QString, bool> checked;
  // Over the indexes of the catalogue's entries.
  EchoTree<int> tree;

  const SubscriptionEntry& entry(int index) const { return catalogue.entries[index]; }
  std::optional<Group> localGroup(const QString& key) const;
  // A local group of that name that is not an echo (a special group): never ticked or changed.
  bool reserved(const SubscriptionEntry& entry) const;
  bool isChecked(const QString& key) const { return checked.value(key, false); }
  // Something to apply: a changed tick, or (FTN) a ticked entry without its local group.
  bool hasWork() const;
  // The indexes of the entries whose key, name or description contains the trimmed filter
  // ignoring case; all of them for a blank filter.
  QList<int> visible(const QString& filter) const;
  // The four lists of an apply, reserved entries left out.
  SubscriptionPlan plan() const;
  // "subscribed", "available", "rejected", or none.
  std::optional<QString> statusLabel(const AppLocalizations& texts,
                                     const SubscriptionEntry& entry) const;
  // The row's second line: the reserved note, or description and status joined by " — ".
  QString subtitle(const AppLocalizations& texts, const SubscriptionEntry& entry) const;
  // Per branch path, the ticked entries below it.
  QHash<QString, qint64> checkedByBranch() const;
  // "RU (10)" or "RU (3/10)".
  static QString branchText(const AppLocalizations& texts, const QString& label, int count,
                            qint64 ticked);

  // Puts back ticks the user had set before a reload, for keys still present.
  void restoreEdits(const QHash<QString, bool>& edits);
  // The ticks that differ from the first ones.
  QHash<QString, bool> edits() const;
};

// Learns the catalogue's descriptions (replacing as the catalogue says), reads the server's
// groups once and sets every entry's first tick through the source.
QCoro::Task<SubscriptionPicks> resolvePicks(std::shared_ptr<GroupRepository> groups,
                                            qint64 serverId,
                                            std::shared_ptr<SubscriptionSource> source,
                                            SubscriptionCatalogue catalogue);

// The tree of the entries (their names, or their segments where they have them).
EchoTree<int> subscriptionTree(const QList<SubscriptionEntry>& entries);

QString subscriptionOutcome(const AppLocalizations& texts, ServerKind kind,
                            const SubscriptionApplyReport& report);
QString subscriptionDeletedLine(const AppLocalizations& texts,
                                const SubscriptionApplyReport& report);

}  // namespace lw
