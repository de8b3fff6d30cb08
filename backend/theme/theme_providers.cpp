/*
 * Connects the colour theme to the settings. The custom theme is decoded from the preferences and
 * written back as JSON when set; the theme provider then picks between it and a preset by the
 * chosen kind.
 */
#include "backend/theme/theme_providers.h"

#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"

namespace lw {

WendrickTheme CustomThemeNotifier::build() {
  return WendrickTheme::decodeCustom(ref().watch(prefsProvider)->customTheme());
}

void CustomThemeNotifier::set(WendrickTheme theme) {
  auto prefs = ref().read(prefsProvider);
  (void)prefs->setCustomTheme(theme.encodeCustom());  // not waited for
  // Published without waiting for the save, so views change at once.
  setState(std::move(theme));
}

const NotifierProvider<CustomThemeNotifier> customThemeProvider{
    QStringLiteral("customTheme"), [] { return std::make_unique<CustomThemeNotifier>(); }};

const Provider<WendrickTheme> wendrickThemeProvider{QStringLiteral("wendrickTheme"), [](Ref& ref) {
                                                      const WendrickThemeKind kind =
                                                          ref.watch(themeKindProvider);
                                                      // The custom theme is watched only for this kind;
                                                      // with a preset, editing it rebuilds nothing.
                                                      if (kind == WendrickThemeKind::custom)
                                                        return ref.watch(customThemeProvider);
                                                      return WendrickTheme::forKind(kind);
                                                    }};

}  // namespace lw
