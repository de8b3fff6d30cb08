/*
 * Offers one exclusive list of start targets: off, each server's group list, or a single group.
 * build() makes the rows from the servers and groups, and the position of a value in _values is
 * the id of its radio button. A click writes the value to launchTargetProvider; the watch on that
 * provider sets _current, and showChecked() brings the buttons in line with it.
 */
#include "app/screens/groups/launch_group_screen.h"

#include <QButtonGroup>
#include <QGraphicsOpacityEffect>
#include <QRadioButton>

#include "backend/groups/group_providers.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {

LaunchGroupScreen::LaunchGroupScreen(ProviderContainer& scope, QWidget* parent)
    : SectionedGroupPage(scope, parent) {
  setObjectName(QStringLiteral("launchGroupScreen"));
  setTitle(texts().launchGroupTitle());
  watch().follow<std::optional<LaunchTarget>>(launchTargetProvider,
                                              [this](const std::optional<LaunchTarget>& target) {
                                                _current = target;
                                                showChecked();
                                              });
  // Passes the groups on unfiltered, hidden ones included; build() dims those.
  followServerGroups([](const QList<Group>& groups) { return groups; });
}

void LaunchGroupScreen::build() {
  // deleteLater() keeps the old group alive until control is back in the event loop, so a signal
  // it is still sending can finish.
  if (_choices) _choices->deleteLater();
  _choices = new QButtonGroup(this);
  _choices->setExclusive(true);
  _values.clear();
  connect(_choices, &QButtonGroup::idClicked, this, [this](int id) {
    if (id < 0 || size_t(id) >= _values.size()) return;
    const std::optional<LaunchTarget> value = _values[size_t(id)];
    watch().notifier<PrefNotifier<std::optional<LaunchTarget>>>(launchTargetProvider).set(value);
  });

  addChoice(texts().launchGroupOff(), texts().launchGroupOffHint(), std::nullopt, false);
  addDivider();
  for (const ServerConfig& server : servers()) {
    addHeading(server.name());
    addChoice(texts().launchServerList(), texts().launchServerListHint(server.name()),
              LaunchTarget::server(server.id()), false);
    const auto it = serverGroups().find(server.id());
    // A copy, because sortGroups() reorders it in place. A server with no entry still gets its
    // heading and its group list choice.
    QList<Group> groups = it == serverGroups().end() ? QList<Group>() : it->second;
    sortGroups(groups);
    for (const Group& group : groups) {
      // A description override wins even when it is empty, and the row then has no subtitle.
      const QString description = group.descriptionOverride().value_or(group.description());
      addChoice(displayName(group, texts()),
                description.isEmpty() ? std::nullopt : std::optional<QString>(description),
                LaunchTarget::group(group.id()), !group.visible());
    }
    addDivider();
  }
  finishBody();
  showChecked();
}

void LaunchGroupScreen::addChoice(const QString& title, const std::optional<QString>& subtitle,
                                  std::optional<LaunchTarget> value, bool dimmed) {
  auto* button = new QRadioButton(title);
  button->setObjectName(QStringLiteral("launchChoice"));
  // Taken before the push, so id and index agree: off is 0, the first server's list 1, its first
  // group 2.
  const int id = int(_values.size());
  _values.push_back(value);
  _choices->addButton(button, id);
  QWidget* row = addRow(button, subtitle, value ? value->encode() : QStringLiteral("none"));
  if (dimmed) {
    auto* effect = new QGraphicsOpacityEffect(row);
    effect->setOpacity(kHiddenOpacity);
    row->setGraphicsEffect(effect);
  }
}

void LaunchGroupScreen::showChecked() {
  // The target may arrive before the first build(), which calls this again at its end.
  if (!_choices) return;
  QAbstractButton* wanted = buttonFor(_current);
  if (wanted) {
    wanted->setChecked(true);
    return;
  }
  // Nothing listed has the stored value: no row is checked.
  _choices->setExclusive(false);
  for (QAbstractButton* b : _choices->buttons()) b->setChecked(false);
  _choices->setExclusive(true);
}

QAbstractButton* LaunchGroupScreen::buttonFor(const std::optional<LaunchTarget>& value) const {
  if (!_choices) return nullptr;
  for (size_t i = 0; i < _values.size(); ++i) {
    if (_values[i] == value) return _choices->button(int(i));
  }
  return nullptr;
}

// Empty for the off row and also when no row is checked.
std::optional<LaunchTarget> LaunchGroupScreen::checkedValue() const {
  if (!_choices) return std::nullopt;
  const int id = _choices->checkedId();
  if (id < 0 || size_t(id) >= _values.size()) return std::nullopt;
  return _values[size_t(id)];
}

}  // namespace lw
