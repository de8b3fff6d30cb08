#include "backend/groups/group_descriptions.h"

#include <QHash>
#include <QList>

#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/text/text.h"

namespace lw {

QCoro::Task<int> learnGroupDescriptions(GroupRepository& groups, qint64 serverId,
                                        QMap<QString, QString> descriptions, bool replace) {
  const QList<Group> all = co_await groups.getByServer(serverId);
  QHash<QString, Group> index;
  for (const Group& g : all) {
    if (g.kind() == GroupKind::echo) index.insert(upperCase(g.name()), g);
  }
  int changed = 0;
  for (auto it = descriptions.cbegin(); it != descriptions.cend(); ++it) {
    const QString text = it.value().trimmed();
    if (text.isEmpty()) continue;
    const QString key = upperCase(it.key());
    const auto found = index.constFind(key);
    if (found == index.cend()) continue;
    const Group group = *found;
    if (group.description() == text) continue;
    if (!replace && !group.description().isEmpty()) continue;
    co_await groups.setDescription(group.id(), text);
    index.insert(key, group.copyWith({.description = text}));
    ++changed;
  }
  co_return changed;
}

QString catalogueDescription(const QMap<QString, QString>& descriptions, const QString& name) {
  const QString wanted = upperCase(name.trimmed());
  for (auto it = descriptions.cbegin(); it != descriptions.cend(); ++it) {
    if (upperCase(it.key().trimmed()) == wanted) return it.value();
  }
  return {};
}

}  // namespace lw
