// The Desktop layout section of the settings screen: the phone-layout switch and, while the
// desktop main window is in use, how that window is laid out. Every control changes one field of
// DesktopShellPrefs through desktopShellPrefsProvider (the other fields are carried over), so the
// main window follows at once; the section follows the same value, so a change made in the
// window's own menus shows here too. "Forget the window size and position" removes
// "desktop_window" instead.
//
// The phone-layout switch first settles all unsaved work as for closing the window; a cancel (or
// a settlement already running) leaves the layout and the switch as they were. Then it stores
// the choice and goes to the root "/", which replaces the navigation stack.
//
// A choice row is a caption over a segmented control: one checkable button per value (object
// name "<row key>-<value name>"), exactly one checked, no check mark.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/screens/settings/settings_section.h"
#include "backend/desktop/desktop_shell_prefs.h"

class QButtonGroup;
class QCheckBox;
class QPushButton;

namespace lw {

class DesktopSection : public SettingsSection {
  Q_OBJECT

 public:
  DesktopSection(const SettingsContext& context, QWidget* parent = nullptr);

  QCheckBox* phoneSwitch() const { return _phone; }
  QPushButton* resetColumnsButton() const { return _resetColumns; }
  // The rows listed besides the header (for tests: object names of the shown rows).
  QStringList shownRows() const;
  // Whether the phone-layout switch's settlement is under way.
  bool switching() const { return _switching; }

 private:
  struct Segments {
    QButtonGroup* group;
    std::function<int(const DesktopShellPrefs&)> selected;
  };
  using Change = std::function<DesktopShellPrefs(const DesktopShellPrefs&, int index)>;

  void addSegments(const QString& key, const QString& title, const QStringList& valueNames,
                   const QStringList& labels, std::function<int(const DesktopShellPrefs&)> selected,
                   Change change);
  QCheckBox* addPrefSwitch(const QString& key, const QString& title,
                           const std::optional<QString>& subtitle,
                           std::function<bool(const DesktopShellPrefs&)> get,
                           std::function<DesktopShellPrefs(const DesktopShellPrefs&, bool)> set);
  void update(const std::function<DesktopShellPrefs(const DesktopShellPrefs&)>& change);
  void show(const DesktopShellPrefs& prefs);
  void switchLayout(bool phone);

  QCheckBox* _phone = nullptr;
  QPushButton* _resetColumns = nullptr;
  QList<QWidget*> _desktopRows;
  QList<Segments> _segments;
  QList<std::pair<QCheckBox*, std::function<bool(const DesktopShellPrefs&)>>> _switches;
  bool _switching = false;
};

}  // namespace lw
