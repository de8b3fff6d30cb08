// The Reading section of the settings screen: how messages are listed, opened and shown, and two
// reply options. "confirm_links" and "entry_anchor" are written through the store and kept as
// local copies read once; every other control goes through its setting provider, which it also
// follows, so a change made elsewhere shows at once. The sort mode and direction are one record
// (defaultMessageSortProvider): changing one keeps the other.
#pragma once

#include "app/screens/settings/settings_section.h"

class QCheckBox;
class QComboBox;

namespace lw {

class ReadingSection : public SettingsSection {
  Q_OBJECT

 public:
  ReadingSection(const SettingsContext& context, QWidget* parent = nullptr);

 private:
  // A switch over a boolean setting provider: shows its value, sets it when clicked.
  QCheckBox* providerSwitch(const QString& key, const ProviderOf<bool>& provider,
                            const QString& title, const std::optional<QString>& subtitle);
};

}  // namespace lw
