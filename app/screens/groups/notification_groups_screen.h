// "New-mail notifications": across every server, which echo areas, netmail and personal groups
// announce new mail. One check box per group (hidden groups too) ticked by its effective choice;
// per server "All" and "None", which write only the groups whose choice changes. A banner says
// when the platform refuses notifications. Failed writes are not reported here: the rows keep
// showing what is stored.
#pragma once

#include <QList>
#include <map>

#include "app/screens/groups/sectioned_group_page.h"
#include "core/model/records.h"

class QCheckBox;
class QPushButton;

namespace lw {

class NotificationGroupsScreen : public SectionedGroupPage {
  Q_OBJECT

 public:
  explicit NotificationGroupsScreen(ProviderContainer& scope, QWidget* parent = nullptr);

  // The check box of a group, or none.
  QCheckBox* checkBoxFor(qint64 groupId) const;
  // The "All" or "None" button of a server, or none.
  QPushButton* allButtonFor(qint64 serverId) const;
  QPushButton* noneButtonFor(qint64 serverId) const;
  // Writes still running (a row's or a button's).
  int pendingWrites() const { return _pendingWrites; }

 protected:
  void build() override;

 private:
  QCoro::Task<> toggle(Group group, bool on);
  QCoro::Task<> setAll(QList<Group> shown, bool on);

  std::map<qint64, QCheckBox*> _boxes;
  std::map<qint64, std::pair<QPushButton*, QPushButton*>> _buttons;
  int _pendingWrites = 0;
};

}  // namespace lw
