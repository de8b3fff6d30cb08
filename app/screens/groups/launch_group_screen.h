// "Open at launch": one radio button per choice of what the program opens at start, in one
// button group: "Nothing" (the server list), then per server its group list and each of its
// groups (hidden ones too, drawn at 55 % opacity). Choosing a row stores it at once through
// launchTargetProvider; there is nothing to save. A stored target that names nothing listed
// leaves every row unchecked.
#pragma once

#include <QList>
#include <map>
#include <optional>
#include <vector>

#include "app/screens/groups/sectioned_group_page.h"
#include "backend/settings/launch_target.h"
#include "core/model/records.h"

class QButtonGroup;

namespace lw {

class LaunchGroupScreen : public SectionedGroupPage {
  Q_OBJECT

 public:
  explicit LaunchGroupScreen(ProviderContainer& scope, QWidget* parent = nullptr);

  QButtonGroup* choices() const { return _choices; }
  // The button of a value, or none when no row has it.
  QAbstractButton* buttonFor(const std::optional<LaunchTarget>& value) const;
  // The value of the checked row; none also when no row is checked.
  std::optional<LaunchTarget> checkedValue() const;

  // The opacity at which hidden groups are drawn.
  static constexpr double kHiddenOpacity = 0.55;

 protected:
  void build() override;

 private:
  void showChecked();
  void addChoice(const QString& title, const std::optional<QString>& subtitle,
                 std::optional<LaunchTarget> value, bool dimmed);

  QButtonGroup* _choices = nullptr;
  std::vector<std::optional<LaunchTarget>> _values;  // by button id
  std::optional<LaunchTarget> _current;
};

}  // namespace lw
