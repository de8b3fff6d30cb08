/*
 * Turns a loaded catalogue and the server's local groups into the tick state of a subscriptions
 * screen, and turns the ticks back into changes and outcome texts. resolvePicks runs first: it
 * fills the group map, sets the first and current ticks alike, and builds a tree of entry indexes.
 * After that, user ticks are expected to change only the current map, and hasWork, plan and edits
 * compare the two maps. Once the plan has been applied, the outcome functions word the resulting
 * report.
 */
#include "backend/groups/subscription_picks.h"

#include "backend/groups/group_descriptions.h"
#include "backend/l10n/app_localizations.h"
#include "core/ports/repositories.h"
#include "core/text/text.h"

using namespace Qt::StringLiterals;

namespace lw {

// Keys are upper-cased, so a look-up must upper-case its name too; resolvePicks does this.
QHash<QString, Group> localGroupsByKey(const QList<Group>& groups) {
  QHash<QString, Group> out;
  out.reserve(groups.size());
  for (const Group& g : groups) {
    // The store's look-up by name gives the first group of a spelling.
    const QString key = upperCase(g.name());
    if (!out.contains(key)) out.insert(key, g);
  }
  return out;
}

// The map is keyed by the entry's key exactly as the catalogue spells it, so the key is not
// upper-cased here.
std::optional<Group> SubscriptionPicks::localGroup(const QString& key) const {
  const auto it = groups.constFind(key);
  if (it == groups.cend()) return std::nullopt;
  return *it;
}

bool SubscriptionPicks::reserved(const SubscriptionEntry& entry) const {
  const auto it = groups.constFind(entry.key);
  return it != groups.cend() && it->kind() != GroupKind::echo;
}

// Two kinds of work count. An FTN area the robot lists as subscribed starts ticked, so its tick is
// unchanged, yet it still needs applying when no local group exists.
bool SubscriptionPicks::hasWork() const {
  for (const SubscriptionEntry& e : catalogue.entries) {
    if (isChecked(e.key) != initial.value(e.key, false)) return true;
  }
  if (kind != ServerKind::ftn) return false;
  for (const SubscriptionEntry& e : catalogue.entries) {
    if (!reserved(e) && isChecked(e.key) && !groups.contains(e.key)) return true;
  }
  return false;
}

// Returns positions in the catalogue, in catalogue order, so they index entries directly and match
// the values the tree holds.
QList<int> SubscriptionPicks::visible(const QString& filter) const {
  const QString needle = lowerCase(filter.trimmed());
  QList<int> out;
  out.reserve(catalogue.entries.size());
  for (int i = 0; i < catalogue.entries.size(); ++i) {
    const SubscriptionEntry& e = catalogue.entries[i];
    if (needle.isEmpty() || lowerCase(e.key).contains(needle) ||
        lowerCase(e.name).contains(needle) || lowerCase(e.description).contains(needle)) {
      out.append(i);
    }
  }
  return out;
}

// One entry can land in several lists. A newly ticked FTN area without a group goes into both
// subscribe and create; an area ticked from the start without a group goes into create only; an
// unticked area with a group goes into unsubscribe and deletable.
SubscriptionPlan SubscriptionPicks::plan() const {
  SubscriptionPlan p;
  for (const SubscriptionEntry& e : catalogue.entries) {
    if (reserved(e)) continue;
    const bool now = isChecked(e.key);
    const bool first = initial.value(e.key, false);
    const std::optional<Group> local = localGroup(e.key);
    if (now && !first) p.subscribe << e.key;
    if (first && !now) p.unsubscribe << e.key;
    // Other server kinds leave create empty, because their source makes the groups from the
    // subscribe list.
    if (kind == ServerKind::ftn && now && !local) p.create << e.key;
    if (first && !now && local) p.deletable << *local;
  }
  return p;
}

// The robot's status comes first. An unknown or absent status falls through to the local groups,
// where an echo group counts as subscribed.
std::optional<QString> SubscriptionPicks::statusLabel(const AppLocalizations& texts,
                                                      const SubscriptionEntry& entry) const {
  if (entry.areafixStatus) {
    switch (*entry.areafixStatus) {
      case AreafixAreaStatus::subscribed:
        return texts.areafixSubscribedLabel();
      case AreafixAreaStatus::available:
        return texts.areafixAvailableLabel();
      case AreafixAreaStatus::rejected:
        return texts.areafixRejectedLabel();
      case AreafixAreaStatus::unknown:
        break;
    }
  }
  const std::optional<Group> local = localGroup(entry.key);
  if (local && local->kind() == GroupKind::echo) return texts.areafixSubscribedLabel();
  return std::nullopt;
}

QString SubscriptionPicks::subtitle(const AppLocalizations& texts,
                                    const SubscriptionEntry& entry) const {
  if (reserved(entry)) return texts.subscriptionsReservedName();
  QStringList parts;
  if (!entry.description.isEmpty()) parts << entry.description;
  if (const auto label = statusLabel(texts, entry)) parts << *label;
  return parts.join(u" — ");
}

// The tree holds indexes, so the counts are right only while the catalogue's entries keep the
// order the tree was built from.
QHash<QString, qint64> SubscriptionPicks::checkedByBranch() const {
  return countCheckedByBranch<int>(
      tree, [this](const int& i) { return isChecked(catalogue.entries[i].key); });
}

QString SubscriptionPicks::branchText(const AppLocalizations& texts, const QString& label,
                                      int count, qint64 ticked) {
  return label + u' ' +
         (ticked < 1 ? texts.echoTreeCount(count) : texts.echoTreeCountChecked(ticked, count));
}

// Only the current ticks change. If the user had ticked an area that the reloaded list already
// shows as subscribed, the restored tick equals the first one and is no longer an edit.
void SubscriptionPicks::restoreEdits(const QHash<QString, bool>& edits) {
  for (auto it = edits.cbegin(); it != edits.cend(); ++it) {
    if (checked.contains(it.key())) checked.insert(it.key(), it.value());
  }
}

QHash<QString, bool> SubscriptionPicks::edits() const {
  QHash<QString, bool> out;
  for (auto it = checked.cbegin(); it != checked.cend(); ++it) {
    if (it.value() != initial.value(it.key(), false)) out.insert(it.key(), it.value());
  }
  return out;
}

// The entries are captured by reference only for the build; the tree's own values are plain
// indexes.
EchoTree<int> subscriptionTree(const QList<SubscriptionEntry>& entries) {
  QList<int> indexes;
  indexes.reserve(entries.size());
  for (int i = 0; i < entries.size(); ++i) indexes.append(i);
  return buildEchoTree<int>(
      indexes, [&entries](const int& i) { return entries[i].name; },
      [&entries](const int& i) { return entries[i].segments; });
}

QCoro::Task<SubscriptionPicks> resolvePicks(std::shared_ptr<GroupRepository> groups,
                                            qint64 serverId,
                                            std::shared_ptr<SubscriptionSource> source,
                                            SubscriptionCatalogue catalogue) {
  co_await learnGroupDescriptions(*groups, serverId, catalogue.descriptions,
                                  catalogue.replaceDescriptions);
  // The groups are read after the descriptions are learned, so the picks hold them as they stand
  // after that step.
  const QHash<QString, Group> local = localGroupsByKey(co_await groups->getByServer(serverId));
  SubscriptionPicks picks;
  picks.kind = source->kind();
  for (const SubscriptionEntry& e : catalogue.entries) {
    const auto it = local.constFind(upperCase(e.key));
    bool subscribed = false;
    if (it != local.cend()) {
      // Any kind of group is stored, since reserved needs the special ones, but only an echo
      // counts as subscribed below.
      picks.groups.insert(e.key, *it);
      subscribed = it->kind() == GroupKind::echo;
    }
    const bool first = source->initiallyChecked(e, subscribed);
    picks.initial.insert(e.key, first);
    picks.checked.insert(e.key, first);
  }
  picks.tree = subscriptionTree(catalogue.entries);
  // Moved last, because the loop and the tree both read the entries; the tree's indexes stay valid
  // after the move.
  picks.catalogue = std::move(catalogue);
  co_return picks;
}

QString subscriptionDeletedLine(const AppLocalizations& texts,
                                const SubscriptionApplyReport& report) {
  const GroupDeleteReport& d = report.deleteReport;
  const qint64 done = d.deleted.size();
  // With 5 deletions asked for and 3 done, 2 are reported as not deleted. If no failure explains
  // them, the sync-busy text stands in as the reason.
  const qint64 notDeleted = report.deleted - done;
  if (!d.anyFailure() && notDeleted < 1) return texts.groupListDeletedMany(done);
  const QString error =
      d.failures.isEmpty() ? texts.groupListDeleteSyncBusy() : d.failures.first().error;
  return texts.groupListDeletedPartial(done, notDeleted, error);
}

QString subscriptionOutcome(const AppLocalizations& texts, ServerKind kind,
                            const SubscriptionApplyReport& report) {
  const GroupDeleteReport& d = report.deleteReport;
  if (kind == ServerKind::ftn) {
    // Queued commands take precedence; the number of created groups is shown only when nothing was
    // subscribed or unsubscribed.
    QString text = report.subscribed > 0 || report.unsubscribed > 0
                       ? texts.areafixQueued(report.subscribed, report.unsubscribed)
                       : texts.areafixGroupsCreated(report.created);
    if (report.deleted != 0) text += u" — "_qs + subscriptionDeletedLine(texts, report);
    return text;
  }
  // Adds deletions that did not happen to groups that could not be stored: 3 asked for, 2 deleted
  // and 1 store failure give 3 + 1 - 2 = 2 failed.
  const qint64 failed = report.deleted + report.failures.size() - d.deleted.size();
  if (failed <= 0) return texts.subscriptionsApplied(report.created, d.deleted.size());
  QString error;
  // Only one reason is shown: a store failure first, then a delete failure, then the sync-busy
  // text.
  if (!report.failures.isEmpty()) {
    error = report.failures.first();
  } else if (!d.failures.isEmpty()) {
    error = d.failures.first().error;
  } else {
    error = texts.groupListDeleteSyncBusy();
  }
  return texts.subscriptionsAppliedFailed(report.created, d.deleted.size(), failed, error);
}

}  // namespace lw
