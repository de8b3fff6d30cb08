// The colour theme as the views reach it: the custom theme stored under "custom_theme" and the
// theme of the chosen kind.
#pragma once

#include "backend/providers/provider_registry.h"
#include "backend/theme/wendrick_theme.h"

namespace lw {

// The custom theme decoded from the settings; `set` stores its JSON and publishes it.
class CustomThemeNotifier : public Notifier<WendrickTheme> {
 public:
  WendrickTheme build() override;
  void set(WendrickTheme theme);
};

// "customTheme".
extern const NotifierProvider<CustomThemeNotifier> customThemeProvider;
// "wendrickTheme": the custom theme for the custom kind, else the kind's preset.
extern const Provider<WendrickTheme> wendrickThemeProvider;

}  // namespace lw
