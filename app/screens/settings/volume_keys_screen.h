// The volume keys screen ("/settings/volume"): whether the volume keys navigate while a message is
// read, whether a press first scrolls a long message by a screen, and the action of a short
// press of each key (twelve actions, "Do nothing" last). The settings are read once when the
// screen is made and written as they change; with navigation off only its switch is listed (the
// other values stay stored). The long-press actions have no control here.
#pragma once

#include <QWidget>

#include "app/screens/settings/settings_section.h"
#include "backend/settings/settings_enums.h"

class QCheckBox;
class QComboBox;

namespace lw {

// The rows of the screen (a section without a header).
class VolumeKeysRows : public SettingsSection {
  Q_OBJECT

 public:
  VolumeKeysRows(const SettingsContext& context, QWidget* parent = nullptr);
  // The object names of the rows listed, top first.
  QStringList shownControls() const;

 private:
  void showRows();
  QComboBox* actionPicker(const QString& key, const QString& title, VolumeNavAction current);

  QCheckBox* _navSwitch;
  QCheckBox* _pageScrollSwitch;
  QComboBox* _shortUp;
  QComboBox* _shortDown;
  bool _volumeNav = true;
};

class VolumeKeysScreen : public QWidget {
  Q_OBJECT

 public:
  explicit VolumeKeysScreen(ProviderContainer& scope, QWidget* parent = nullptr);
  VolumeKeysRows* rows() const { return _rows; }

 private:
  VolumeKeysRows* _rows;
};

}  // namespace lw
