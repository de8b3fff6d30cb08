// The sections of the settings screen whose controls are not built yet: Look (with the Desktop
// section inside it in the single list), Desktop layout, Spelling and Nodelist. Each shows its
// header so the screen has all its entries and the reader sees where they will be; the rows come
// with the sections themselves.
#pragma once

#include "app/screens/settings/settings_section.h"

namespace lw {

class DesktopSection : public SettingsSection {
  Q_OBJECT

 public:
  DesktopSection(const SettingsContext& context, QWidget* parent = nullptr);
};

class LookSection : public SettingsSection {
  Q_OBJECT

 public:
  // With `includeDesktop` the Desktop section is embedded at the end of this one (the single
  // list, which has no entry of its own for it).
  LookSection(const SettingsContext& context, bool includeDesktop, QWidget* parent = nullptr);
  DesktopSection* desktop() const { return _desktop; }

 private:
  DesktopSection* _desktop = nullptr;
};

class SpellingSection : public SettingsSection {
  Q_OBJECT

 public:
  SpellingSection(const SettingsContext& context, QWidget* parent = nullptr);
};

class NodelistSection : public SettingsSection {
  Q_OBJECT

 public:
  NodelistSection(const SettingsContext& context, QWidget* parent = nullptr);
};

}  // namespace lw
