/*
 * Defines the order and the shown names of groups, and creates the built-in groups a server needs.
 * compareGroups is the one ordering rule, by kind, then name, then id, and sortGroups applies it.
 * Built-in groups are stored under fixed English names that serve as lookup keys, while
 * displayName supplies the localised text.
 */
#include "backend/groups/special_groups.h"

#include <algorithm>

#include "backend/l10n/app_localizations.h"
#include "core/ports/repositories.h"
#include "core/text/text.h"

namespace lw {

int groupKindRank(GroupKind kind) {
  switch (kind) {
    case GroupKind::netmail:
      return 0;
    case GroupKind::drafts:
      return 1;
    case GroupKind::outgoing:
      return 2;
    case GroupKind::sent:
      return 3;
    case GroupKind::deleted:
      return 4;
    case GroupKind::starred:
      return 5;
    case GroupKind::personal:
      return 6;
    case GroupKind::filter:
      return 7;
    case GroupKind::echo:
      return 8;
    case GroupKind::dupes:
      return 9;
    case GroupKind::badMail:
      return 10;
  }
  // A value outside the enumerators sorts among the echoes.
  return 8;
}

// Returns a negative, zero or positive number, as QString::compare does. Netmail against a filter
// group gives 0 - 7 = -7, so netmail comes first whatever the names are.
int compareGroups(const Group& a, const Group& b) {
  const int rank = groupKindRank(a.kind()) - groupKindRank(b.kind());
  if (rank != 0) return rank;
  // Names differing only in case count as equal here, and the id below decides between them.
  const int names = lowerCase(a.name()).compare(lowerCase(b.name()));
  if (names != 0) return names;
  // Compared and not subtracted: a qint64 difference cut down to int could change its sign.
  return a.id() < b.id() ? -1 : (a.id() > b.id() ? 1 : 0);
}

void sortGroups(QList<Group>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return compareGroups(a, b) < 0; });
}

// Echo and filter groups show their stored name; the other kinds ignore it and use a text of the
// current language.
QString displayName(const Group& group, const AppLocalizations& texts) {
  switch (group.kind()) {
    case GroupKind::echo:
    case GroupKind::filter:
      return group.name();
    case GroupKind::netmail:
      return texts.groupNameNetmail();
    case GroupKind::drafts:
      return texts.draftsTitle();
    case GroupKind::outgoing:
      return texts.outboxTitle();
    case GroupKind::sent:
      return texts.groupNameSent();
    case GroupKind::deleted:
      return texts.groupNameDeleted();
    case GroupKind::starred:
      return texts.groupNameStarred();
    case GroupKind::personal:
      return texts.groupNamePersonal();
    case GroupKind::dupes:
      return texts.groupNameDupes();
    case GroupKind::badMail:
      return texts.groupNameBadMail();
  }
  return group.name();
}

namespace {
namespace special_groups_detail {

QCoro::Task<> ensure(GroupRepository& groups, qint64 serverId, GroupKind kind, QString name) {
  // The lookup makes repeated calls harmless to existing groups: one that is found is left as it
  // is, with its own flags.
  if (co_await groups.getByName(serverId, name)) co_return;  // whatever its kind
  Group::Fields f;
  f.serverId = serverId;
  f.name = name;
  f.kind = kind;
  f.subscribed = true;
  f.visible = true;
  Group group(std::move(f));
  auto upserting = groups.upsert(std::move(group));
  co_await upserting;
}

}  // namespace special_groups_detail
}  // namespace

// Can be called again for the same server, as each step adds only what is absent. Changing one of
// the name literals would make the next call add a second group beside the one stored under the
// old name.
QCoro::Task<> ensureSpecialGroups(GroupRepository& groups, qint64 serverId, ServerKind kind) {
  // A news server gets no netmail group, only the starred and personal ones.
  if (kind != ServerKind::nntp) {
    auto netmail = special_groups_detail::ensure(groups, serverId, GroupKind::netmail,
                                                 QStringLiteral("Netmail"));
    co_await netmail;
  }
  auto starred = special_groups_detail::ensure(groups, serverId, GroupKind::starred,
                                               QStringLiteral("Starred"));
  co_await starred;
  auto personal = special_groups_detail::ensure(groups, serverId, GroupKind::personal,
                                                QStringLiteral("Personal"));
  co_await personal;
}

}  // namespace lw
