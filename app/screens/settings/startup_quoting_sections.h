// The Startup, Quoting and Templates sections of the settings screen.
//
//   StartupSection    "Open at launch…": the launch target as launchTargetDisplayProvider
//                     resolves it; opens "/settings/launch"
//   QuotingSection    wrap width (20..200) and overquoting threshold (1..99) fields, the unwrap
//                     and swipe-animation switches, the overquoting action and "Re:" choices;
//                     reads the store once when made (the swipe switch follows its provider)
//   TemplatesSection  "Manage templates" (key "settings-templates") with the templates' names;
//                     opens "/settings/templates"
#pragma once

#include "app/screens/settings/settings_section.h"

class QCheckBox;
class QComboBox;

namespace lw {

class NumberField;

class StartupSection : public SettingsSection {
  Q_OBJECT

 public:
  StartupSection(const SettingsContext& context, QWidget* parent = nullptr);
  SettingsLinkRow* launchRow() const { return _launch; }

 private:
  SettingsLinkRow* _launch;
};

class QuotingSection : public SettingsSection {
  Q_OBJECT

 public:
  QuotingSection(const SettingsContext& context, QWidget* parent = nullptr);

 private:
  NumberField* _wrapWidth;
  NumberField* _overquoting;
  QCheckBox* _quoteUnwrap;
  QCheckBox* _swipe;
  QComboBox* _overquotingAction;
  QComboBox* _replyRe;
};

class TemplatesSection : public SettingsSection {
  Q_OBJECT

 public:
  TemplatesSection(const SettingsContext& context, QWidget* parent = nullptr);
  SettingsLinkRow* manageRow() const { return _manage; }

 private:
  SettingsLinkRow* _manage;
};

}  // namespace lw
