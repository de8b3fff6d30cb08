/*
 * Chooses the interface locale by comparing bare language codes. Both sides are canonicalised
 * first, so hyphens, case and deprecated codes do not prevent a match.
 */
#include "backend/locale/app_locale.h"

#include <QLocale>

#include "backend/l10n/l10n_support.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace app_locale_detail {

QString languageCode(const QString& locale) {
  return canonicalLocaleName(locale).section(u'_', 0, 0);
}

}  // namespace app_locale_detail

QString resolveAppLocale(const std::optional<QStringList>& preferred,
                         const QStringList& supported) {
  // The outer loop runs over the preferences so that their order decides, not the supported
  // list's. With "de-DE", "ru-RU" against the five, de matches nothing and "ru" is returned in the
  // supported list's spelling.
  for (const QString& want : preferred.value_or(QStringList())) {
    const QString code = app_locale_detail::languageCode(want);
    for (const QString& have : supported) {
      if (app_locale_detail::languageCode(have) == code) return have;
    }
  }
  return QStringLiteral("en");
}

QStringList platformPreferredLocales() {
  QStringList out;
  for (const QString& name : QLocale::system().uiLanguages()) out.append(name);
  return out;
}

QString appLocaleOfChoice(AppLanguageChoice choice) {
  if (choice == AppLanguageChoice::system)
    return resolveAppLocale(platformPreferredLocales(), supportedAppLocales());
  return enumName(choice);
}

}  // namespace lw
