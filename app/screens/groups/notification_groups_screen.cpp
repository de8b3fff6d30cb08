/*
 * Turns the kept groups of the followed servers into check boxes and writes a changed choice
 * straight to the group store. The constructor subscribes to the theme, the notification
 * permission and, through the base page, the servers with their groups; build() makes the rows
 * from what has arrived. A click starts a detached coroutine, toggle() or setAll(), which writes
 * and then lowers the count of running writes. Neither touches a box afterwards: the boxes change
 * when the groups are published again and the page is rebuilt.
 */
#include "app/screens/groups/notification_groups_screen.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/theme/app_look.h"
#include "app/widgets/confirm_dialog.h"
#include "backend/app_storage.h"
#include "backend/groups/group_providers.h"
#include "backend/groups/notification_groups.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/theme/theme_providers.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"

namespace lw {

NotificationGroupsScreen::NotificationGroupsScreen(ProviderContainer& scope, QWidget* parent)
    : SectionedGroupPage(scope, parent) {
  setObjectName(QStringLiteral("notificationGroupsScreen"));
  setTitle(texts().notifyGroupsTitle());
  watch().follow<WendrickTheme>(wendrickThemeProvider, [this](const WendrickTheme& theme) {
    // The theme's error tint over the page's background, in the page's text colour (a style
    // sheet: the label's palette gives way to the application's).
    const WendrickTheme::Fields& c = theme.fields();
    const QColor back =
        toQColor(compositeOver(withAlpha(c.scoreNegative, 0.2), c.messageBackground));
    // The selector is the object name given in the base constructor; with another name there the
    // tint would be lost.
    bannerLabel()->setStyleSheet(
        QStringLiteral("QLabel#groupPageBanner { background-color: %1; color: %2; padding: 6px; }")
            .arg(back.name(), toQColor(c.messageForeground).name()));
  });
  watch().follow<AsyncValue<std::optional<bool>>>(
      notificationsGrantedProvider, [this](const AsyncValue<std::optional<bool>>& granted) {
        const auto* answer = granted.valueOrNull();
        // Loading or failed gives a null pointer and an undecided permission an empty optional; an
        // explicit false alone raises the banner.
        const bool refused = answer && *answer && !**answer;
        setBanner(refused ? std::optional<QString>(texts().notifyGroupsBlocked()) : std::nullopt);
      });
  followServerGroups(notifyRowsOf);
}

void NotificationGroupsScreen::build() {
  // The old widgets are deleted once build() has returned, so the maps must not keep pointers to
  // them.
  _boxes.clear();
  _buttons.clear();
  for (const ServerConfig& server : servers()) {
    const auto it = serverGroups().find(server.id());
    // A server whose groups have not arrived, or were all filtered out, gets no heading either.
    if (it == serverGroups().end() || it->second.isEmpty()) continue;
    const QList<Group> rows = it->second;
    auto* all = new QPushButton(withMnemonic(texts().notifyGroupsAll()));
    all->setObjectName(QStringLiteral("notifyAll"));
    all->setFlat(true);
    all->setAccessibleName(texts().notifyGroupsAll() + QStringLiteral(" — ") + server.name());
    auto* none = new QPushButton(withMnemonic(texts().notifyGroupsNone()));
    none->setObjectName(QStringLiteral("notifyNone"));
    none->setFlat(true);
    none->setAccessibleName(texts().notifyGroupsNone() + QStringLiteral(" — ") + server.name());
    connect(all, &QPushButton::clicked, this,
            [this, rows] { detach(setAll(rows, true), QStringLiteral("notify all")); });
    connect(none, &QPushButton::clicked, this,
            [this, rows] { detach(setAll(rows, false), QStringLiteral("notify none")); });
    addHeading(server.name(), {all, none});
    _buttons[server.id()] = {all, none};
    for (const Group& group : rows) {
      auto* box = new QCheckBox(displayName(group, texts()));
      box->setObjectName(QStringLiteral("notifyChoice"));
      box->setChecked(notifyChoice(group));
      // clicked, unlike toggled, stays silent on setChecked(), so building the rows writes
      // nothing.
      connect(box, &QCheckBox::clicked, this, [this, group](bool on) {
        detach(toggle(group, on), QStringLiteral("notify choice"));
      });
      addRow(box,
             group.kind() == GroupKind::personal
                 ? std::optional<QString>(texts().notifyGroupsPersonalHint())
                 : std::nullopt,
             QString::number(group.id()));
      _boxes[group.id()] = box;
    }
    addDivider();
  }
  finishBody();
}

// The group comes by value and the storage is held by a shared pointer, because both must last
// across the suspension, even if the page is destroyed meanwhile.
QCoro::Task<> NotificationGroupsScreen::toggle(Group group, bool on) {
  std::shared_ptr<AppStorage> storage = scope().read(storageProvider);
  QPointer<NotificationGroupsScreen> self(this);
  ++_pendingWrites;
  try {
    auto writing = setNotifyChoice(*storage->groups, group, on);
    co_await writing;
  } catch (...) {
    // Not reported here: the row shows what the store holds once the groups are read again.
  }
  if (self) --self->_pendingWrites;
}

// Hands over the whole list in one call, so a button press counts as one pending write however
// many groups it covers.
QCoro::Task<> NotificationGroupsScreen::setAll(QList<Group> shown, bool on) {
  std::shared_ptr<AppStorage> storage = scope().read(storageProvider);
  QPointer<NotificationGroupsScreen> self(this);
  ++_pendingWrites;
  try {
    auto writing = setNotifyChoiceForAll(*storage->groups, shown, on);
    co_await writing;
  } catch (...) {
    // As above.
  }
  if (self) --self->_pendingWrites;
}

// The pointer holds until the next rebuild, which replaces the box.
QCheckBox* NotificationGroupsScreen::checkBoxFor(qint64 groupId) const {
  const auto it = _boxes.find(groupId);
  return it == _boxes.end() ? nullptr : it->second;
}

QPushButton* NotificationGroupsScreen::allButtonFor(qint64 serverId) const {
  const auto it = _buttons.find(serverId);
  return it == _buttons.end() ? nullptr : it->second.first;
}

QPushButton* NotificationGroupsScreen::noneButtonFor(qint64 serverId) const {
  const auto it = _buttons.find(serverId);
  return it == _buttons.end() ? nullptr : it->second.second;
}

}  // namespace lw
